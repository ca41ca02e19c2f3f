/*
 * Opens a folder by walking its absolute path from "/" one component at a time through O_PATH
 * descriptors. Each component is opened relative to the last and checked with fstat before the
 * walk goes deeper. Components wait in a deque. A ".." returns to the parent by descriptor. A link
 * owned by root or the user is read and its parts pushed to the front, restarting at "/" for
 * absolute targets. Missing components are made 0700 inside the last checked folder. The result
 * holds the last descriptor and a real path built only from folders entered.
 */
#include "common/TrustedFolder.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace papyra::common {

namespace {

// Counted across the whole walk, not per component: the 41st link followed fails.
constexpr int kMaxLinks = 40; // the kernel's own limit on one lookup
// O_NOFOLLOW means openat never passes through a link unseen; links are met by fstatat and handled
// in follow.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::deque<std::string> componentsOf(const std::string& path)
{
    std::deque<std::string> components;
    size_t start = 0;
    // The <= takes the part after the last slash too. "/a//./b/" gives ["a", "b"], while ".." is
    // kept for step to handle.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".")
            components.push_back(std::move(part));
        start = slash + 1;
    }
    return components;
}

bool isTrustedOwner(uid_t owner, uid_t uid)
{
    return owner == 0 || owner == uid;
}

std::string userName(uid_t uid)
{
    // A fixed 16 KiB buffer; any failure, including a missing entry, falls back to the numeric id.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return "\"" + std::string(found->pw_name) + "\"";
    return std::to_string(uid);
}

std::string errorText(const std::string& path, const char* what, int error)
{
    return path + " " + what + ": " + std::strerror(error);
}

// Why the folder could change under the user's feet; empty when it cannot.
std::string distrust(const struct stat& info, uid_t uid, const std::string& path)
{
    if (!S_ISDIR(info.st_mode))
        return path + " is not a folder";
    if (!isTrustedOwner(info.st_uid, uid))
        return path + " belongs to user " + userName(info.st_uid) + ", neither to root nor to this user";
    // The sticky bit lets only an entry's owner rename or delete it, so a 1777 folder such as /tmp
    // passes and a 0777 one is refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return path + " may be written by others and has no sticky bit";
    return {};
}

// Walks a path from "/" one folder at a time, holding the folder reached.
class Walk
{
public:
    explicit Walk(uid_t uid) : m_uid(uid) {}

    TrustedFolder run(const std::string& path)
    {
        TrustedFolder result;
        // An empty component list leaves the result at "/" itself.
        m_pending = componentsOf(path);
        result.problem = enterRoot();
        while (result.problem.empty() && !m_pending.empty()) {
            const std::string name = m_pending.front();
            m_pending.pop_front();
            result.problem = step(name);
        }
        if (result.problem.empty()) {
            // Only a successful walk hands over the descriptor and path; a refusal leaves
            // result.fd closed and result.path empty.
            result.fd = std::move(m_fd);
            result.path = shown();
        }
        return result;
    }

private:
    // The root is held as an empty m_real so that below() yields "/x" and not "//x".
    std::string shown() const { return m_real.empty() ? "/" : m_real; }
    std::string below(const std::string& name) const { return m_real + "/" + name; }

    std::string enterRoot()
    {
        m_real.clear();
        return enterOpened(FileDescriptor(::open("/", kWalkFlags)), "/");
    }

    std::string step(const std::string& name)
    {
        if (name == "..")
            return leave();
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW examines a link itself rather than its target.
        if (::fstatat(m_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return errorText(below(name), "cannot be reached", errno);
            // Made inside a checked folder, it is as safe as that folder.
            if (::mkdirat(m_fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return errorText(below(name), "cannot be created", errno);
        } else if (S_ISLNK(info.st_mode)) {
            return follow(name, info);
        }
        const std::string path = below(name);
        FileDescriptor child(::openat(m_fd.get(), name.c_str(), kWalkFlags));
        // ENOTDIR or ELOOP means the entry is no folder, or became a link after fstatat. Other
        // failures reach enterOpened, which reports their errno.
        if (!child.isOpen() && (errno == ENOTDIR || errno == ELOOP))
            return path + " is not a folder";
        const std::string problem = enterOpened(std::move(child), path);
        // m_real advances only after the folder passed its check, so it always names checked
        // folders.
        if (problem.empty())
            m_real = path;
        return problem;
    }

    // The folder opened is the one checked, whatever its name means later.
    std::string enterOpened(FileDescriptor folder, const std::string& path)
    {
        // errno is still the one set by the failed open here.
        if (!folder.isOpen())
            return errorText(path, "cannot be opened", errno);
        struct stat info {};
        if (::fstat(folder.get(), &info) != 0)
            return errorText(path, "cannot be read", errno);
        const std::string problem = distrust(info, m_uid, path);
        if (problem.empty())
            m_fd = std::move(folder);
        return problem;
    }

    // Every folder on the real path was checked on the way down.
    std::string leave()
    {
        // ".." at the root stays at the root, as the kernel's lookup does.
        if (m_real.empty())
            return {};
        // The parent comes from the held descriptor, not from m_real's text.
        FileDescriptor parent(::openat(m_fd.get(), "..", kWalkFlags));
        if (!parent.isOpen())
            return errorText(shown() + "/..", "cannot be opened", errno);
        m_fd = std::move(parent);
        // Drops the last component: "/home/u" becomes "/home", and "/a" becomes "", the root.
        m_real.erase(m_real.rfind('/'));
        return {};
    }

    std::string follow(const std::string& name, const struct stat& link)
    {
        const std::string path = below(name);
        // A link that another user owns is refused even inside a trusted folder.
        if (!isTrustedOwner(link.st_uid, m_uid))
            return path + " is a symbolic link of user " + userName(link.st_uid) +
                   ", neither of root nor of this user";
        if (++m_links > kMaxLinks)
            return path + " leads through too many symbolic links";
        std::vector<char> target(PATH_MAX);
        const ssize_t length = ::readlinkat(m_fd.get(), name.c_str(), target.data(), target.size());
        // readlinkat writes no terminator, so a length that fills the buffer may be cut off and
        // counts as too long. A length of 0 is refused, which keeps text non-empty for front()
        // below.
        if (length <= 0 || static_cast<size_t>(length) >= target.size())
            return errorText(path, "cannot be read", length < 0 ? errno : ENAMETOOLONG);
        const std::string text(target.data(), static_cast<size_t>(length));
        const std::deque<std::string> parts = componentsOf(text);
        // The target goes before the remaining parts. With link "b" pointing to "/x/y" and "c"
        // pending, the walk restarts at "/" with ["x", "y", "c"]. A relative target continues from
        // the folder that holds the link.
        m_pending.insert(m_pending.begin(), parts.begin(), parts.end());
        return text.front() == '/' ? enterRoot() : std::string();
    }

    uid_t m_uid;
    FileDescriptor m_fd;
    std::string m_real; // the folder reached; empty for "/"
    std::deque<std::string> m_pending;
    int m_links = 0;
};

} // namespace

TrustedFolder openTrustedFolder(const std::string& path, uid_t uid)
{
    return Walk(uid).run(path);
}

} // namespace papyra::common
