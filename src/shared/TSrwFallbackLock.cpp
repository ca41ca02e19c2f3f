#include "shared/TSrwFallbackLock.h"

#include <unistd.h>

namespace papyra::shared {

std::uint32_t TSrwFallbackLock::currentThreadId()
{
    // gettid() is a system call; the id cannot change for the thread's lifetime.
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(gettid());
    return id;
}

} // namespace papyra::shared
