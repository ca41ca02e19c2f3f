#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace papyra::ocr {

namespace {

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The start of the destination's name, short enough that "." + it + ".XXXXXX"
// stays within NAME_MAX however long the name is, and cut at a character boundary.
std::string tempPrefixOf(const std::string& path)
{
    constexpr size_t kMaxPrefix = 64;
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > kMaxPrefix) {
        size_t cut = kMaxPrefix;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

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

AtomicFile::AtomicFile(std::string destination)
    : m_destination(std::move(destination))
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::failWith(const std::string& what)
{
    m_error = what + ": " + std::strerror(errno);
    discard();
    return false;
}

void AtomicFile::discard()
{
    if (m_stream) {
        std::fclose(m_stream);
        m_stream = nullptr;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

bool AtomicFile::open()
{
    std::string pattern = folderOf(m_destination) + "/." + tempPrefixOf(m_destination) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return failWith("cannot create a file in " + folderOf(m_destination));
    m_tempPath = buffer.data();
    m_stream = ::fdopen(fd, "wb");
    if (!m_stream) {
        ::close(fd);
        return failWith("cannot write " + m_tempPath);
    }
    return true;
}

unsigned AtomicFile::targetMode() const
{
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
        return failWith("cannot write " + m_destination);
    if (::fsync(fd) != 0)
        return failWith("cannot write " + m_destination);
    // mkstemp makes the file 0600; the result should look like any new file.
    if (::fchmod(fd, targetMode()) != 0 && !modesUnsupported(errno))
        return failWith("cannot set the mode of " + m_destination);
    FILE* stream = m_stream;
    m_stream = nullptr;
    if (std::fclose(stream) != 0)
        return failWith("cannot write " + m_destination);
    if (::rename(m_tempPath.c_str(), m_destination.c_str()) != 0)
        return failWith("cannot replace " + m_destination);
    m_tempPath.clear();
    // The rename is durable only once the folder entry is on disk.
    syncFolder(folderOf(m_destination));
    return true;
}

} // namespace papyra::ocr
