#include "common/PendingFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "common/PrivateFolder.h"

namespace papyra::common {

namespace {

constexpr int kNameAttempts = 100;

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "." and the start of the destination's name, short enough that the whole
// hidden name stays within NAME_MAX, cut at a character boundary.
std::string hiddenStemOf(const std::string& path)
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
    return "." + name;
}

// A fresh hidden name beside the destination, not yet taken by a file.
std::string candidateHiddenPath(const std::string& destination)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string path = ownedPattern(folderOf(destination), hiddenStemOf(destination));
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (auto it = path.end() - 6; it != path.end(); ++it)
        *it = kLetters[pick(random)];
    return path;
}

// Links the unnamed file of fd under target; never replaces.
int linkUnnamed(int fd, const std::string& target)
{
    // Through /proc any user may link a file it holds open; AT_EMPTY_PATH
    // needs a capability and serves where /proc is missing.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int error = errno;
    if (error == EEXIST)
        return EEXIST;
    if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    return errno == EEXIST ? EEXIST : error;
}

bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

} // namespace

PendingFile::PendingFile(std::string destination)
    : m_destination(std::move(destination))
{
}

PendingFile::~PendingFile()
{
    discard();
}

std::string PendingFile::folder() const
{
    return folderOf(m_destination);
}

int PendingFile::open(mode_t mode, bool allowUnnamed)
{
    discard();
    m_published = false;
    if (allowUnnamed) {
        m_fd = ::open(folder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_unnamed = true;
            return 0;
        }
    }
    m_unnamed = false;
    std::string pattern = ownedPattern(folder(), hiddenStemOf(m_destination));
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    m_fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (m_fd < 0)
        return errno;
    m_hiddenPath = buffer.data();
    ::fchmod(m_fd, mode);
    return 0;
}

int PendingFile::publish(Publish how)
{
    if (m_published || (m_fd < 0 && m_hiddenPath.empty()))
        return EBADF;
    const int result = m_unnamed ? publishUnnamed(how) : publishNamed(how);
    m_published = result == 0;
    return result;
}

int PendingFile::publishUnnamed(Publish how)
{
    // A free name is taken at once; only an existing file needs the way round.
    const int linked = linkUnnamed(m_fd, m_destination);
    if (how == Publish::KeepExisting || linked != EEXIST)
        return linked;
    // linkat cannot replace: link under a hidden name, then rename over.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string hidden = candidateHiddenPath(m_destination);
        const int atHidden = linkUnnamed(m_fd, hidden);
        if (atHidden == EEXIST)
            continue;
        if (atHidden != 0)
            return atHidden;
        if (::rename(hidden.c_str(), m_destination.c_str()) == 0)
            return 0;
        const int error = errno;
        ::unlink(hidden.c_str());
        return error;
    }
    return EEXIST;
}

int PendingFile::publishNamed(Publish how)
{
    const char* hidden = m_hiddenPath.c_str();
    const char* target = m_destination.c_str();
    int result = 0;
    if (how == Publish::Replace) {
        result = ::rename(hidden, target) == 0 ? 0 : errno;
    } else if (::renameat2(AT_FDCWD, hidden, AT_FDCWD, target, RENAME_NOREPLACE) == 0) {
        result = 0;
    } else if (!unsupported(errno)) {
        result = errno;
    } else if (::link(hidden, target) == 0) {
        // No RENAME_NOREPLACE here: a hard link fails just as surely on an existing name.
        ::unlink(hidden);
        result = 0;
    } else if (errno == EEXIST || !(unsupported(errno) || errno == EPERM)) {
        result = errno;
    } else {
        // Neither primitive exists on this file system: the last resort can
        // lose a race with another writer, but never an existing file.
        struct stat existing {};
        result = ::lstat(target, &existing) == 0 ? EEXIST : (::rename(hidden, target) == 0 ? 0 : errno);
    }
    if (result == 0)
        m_hiddenPath.clear();
    return result;
}

void PendingFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_hiddenPath.empty()) {
        ::unlink(m_hiddenPath.c_str());
        m_hiddenPath.clear();
    }
}

} // namespace papyra::common
