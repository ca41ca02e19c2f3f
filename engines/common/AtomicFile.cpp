#include "common/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace papyra::common {

namespace {

// The process umask without changing it: umask() would have to set it for a
// moment, which races with any other thread creating files.
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

// File systems without Unix modes (network shares mounted through FUSE, for
// one) refuse a mode change; the document matters more than its mode bits.
bool modesUnsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EPERM;
}

bool syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

AtomicFile::AtomicFile(std::string destination, bool replaceExisting, Access access)
    : m_destination(std::move(destination))
    , m_replaceExisting(replaceExisting)
    , m_access(access)
    , m_file(m_destination)
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::failWith(const std::string& what, int error)
{
    m_errno = error;
    m_error = what + ": " + std::strerror(error);
    discard();
    return false;
}

void AtomicFile::discard()
{
    if (m_stream) {
        std::fclose(m_stream);
        m_stream = nullptr;
        m_file.forgetDescriptor();
    }
    m_file.discard();
}

bool AtomicFile::open()
{
    // Private until complete; commit() gives it the mode of a new file.
    const int error = m_file.open(0600);
    if (error != 0)
        return failWith("cannot create a file in " + m_file.folder(), error);
    m_stream = ::fdopen(m_file.fd(), "wb");
    if (!m_stream)
        return failWith("cannot write into " + m_file.folder(), errno);
    return true;
}

unsigned AtomicFile::targetMode() const
{
    if (m_access == Access::OwnerOnly)
        return 0600;
    struct stat existing;
    if (::stat(m_destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 07777;
    return 0666 & ~currentUmask();
}

bool AtomicFile::commit()
{
    if (!m_stream)
        return false;
    const int fd = ::fileno(m_stream);
    if (std::fflush(m_stream) != 0 || std::ferror(m_stream))
        return failWith("cannot write " + m_destination, errno);
    if (::fsync(fd) != 0)
        return failWith("cannot write " + m_destination, errno);
    if (::fchmod(fd, targetMode()) != 0 && !modesUnsupported(errno))
        return failWith("cannot set the mode of " + m_destination, errno);
    const int published = m_file.publish(m_replaceExisting ? PendingFile::Publish::Replace : PendingFile::Publish::KeepExisting);
    if (published != 0) {
        m_destinationExisted = published == EEXIST;
        return failWith("cannot create " + m_destination, published);
    }
    FILE* stream = m_stream;
    m_stream = nullptr;
    m_file.forgetDescriptor();
    // Everything is on disk since the fsync: closing cannot lose data now.
    std::fclose(stream);
    // The name is durable only once the folder entry is on disk.
    syncFolder(m_file.folder());
    return true;
}

} // namespace papyra::common
