/*
 * Closes an owned descriptor when destroyed and passes ownership on by move.
 */
#include "common/FileDescriptor.h"

#include <unistd.h>

#include <utility>

namespace papyra::common {

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // A self-move must not close the descriptor it keeps.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

int FileDescriptor::release()
{
    return std::exchange(m_fd, -1);
}

} // namespace papyra::common
