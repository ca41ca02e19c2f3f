#include "common/PrivateFolder.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace papyra::common {

namespace {

constexpr const char* kOwnerAttribute = "user.papyra.pid";
constexpr size_t kRandomPartLength = 6; // the XXXXXX of mkstemp

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// $TMPDIR as the base, unless it names nothing usable.
std::string baseFolder(const char* tmpDir)
{
    const std::string chosen = withoutTrailingSlashes(tmpDir ? tmpDir : "");
    if (chosen.empty() || chosen.front() != '/' || chosen == "/")
        return "/tmp";
    return chosen;
}

bool allDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The pid of a name "<stem>.p<pid>.XXXXXX"; 0 for any other name.
pid_t pidInName(const std::string& name)
{
    const auto lastDot = name.rfind('.');
    if (lastDot == std::string::npos || lastDot == 0 || name.size() - lastDot - 1 != kRandomPartLength)
        return 0;
    const auto markDot = name.rfind('.', lastDot - 1);
    if (markDot == std::string::npos)
        return 0;
    const std::string mark = name.substr(markDot + 1, lastDot - markDot - 1);
    if (mark.size() < 2 || mark.front() != 'p' || !allDigits(mark.substr(1)) || mark.size() > 11)
        return 0;
    return static_cast<pid_t>(std::strtol(mark.c_str() + 1, nullptr, 10));
}

pid_t pidInAttribute(const std::string& path)
{
    char value[16] = {};
    const ssize_t length = ::lgetxattr(path.c_str(), kOwnerAttribute, value, sizeof value - 1);
    if (length <= 0 || !allDigits(std::string(value, static_cast<size_t>(length))))
        return 0;
    return static_cast<pid_t>(std::strtol(value, nullptr, 10));
}

// A missing $TMPDIR is made, its missing parents too, for the user alone.
void makeMissingFolders(const std::string& path)
{
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0)
        return;
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (slash == std::string::npos)
            return;
    }
}

} // namespace

bool isPrivateFolder(const std::string& path, uid_t uid)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

bool ensurePrivateFolder(const std::string& path, uid_t uid, std::string* problem)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (problem)
            *problem = path + " cannot be created: " + std::strerror(errno);
        return false;
    }
    if (isPrivateFolder(path, uid))
        return true;
    if (problem)
        *problem = path + " is not a folder of this user closed to everyone else";
    return false;
}

PrivateFolder resolvePrivateFolder(const char* tmpDir, uid_t uid)
{
    PrivateFolder folder;
    const std::string base = baseFolder(tmpDir);
    makeMissingFolders(base);
    const std::string path = base + "/papyra-" + std::to_string(uid);
    if (ensurePrivateFolder(path, uid, &folder.problem))
        folder.path = path;
    return folder;
}

PrivateFolder userPrivateFolder()
{
    return resolvePrivateFolder(std::getenv("TMPDIR"), ::getuid());
}

std::string ownedPattern(const std::string& folder, const std::string& stem)
{
    return folder + "/" + stem + ".p" + std::to_string(::getpid()) + "." + std::string(kRandomPartLength, 'X');
}

bool markOwner(const std::string& path, pid_t pid)
{
    const std::string value = std::to_string(pid);
    return ::lsetxattr(path.c_str(), kOwnerAttribute, value.data(), value.size(), 0) == 0;
}

pid_t ownerOf(const std::string& folder, const std::string& name)
{
    const pid_t named = pidInName(name);
    return named > 0 ? named : pidInAttribute(folder + "/" + name);
}

bool processExists(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

int removeLeftovers(const std::string& folder)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        const pid_t owner = ownerOf(folder, name);
        if (owner <= 0 || owner == ::getpid() || processExists(owner))
            continue;
        // remove_all never follows a link: only the link itself goes.
        std::error_code ignored;
        if (std::filesystem::remove_all(path, ignored) > 0)
            ++removed;
    }
    return removed;
}

} // namespace papyra::common
