/*
 * Resolves the user's private temporary folder and makes and cleans up the entries kept in it.
 * resolvePrivateFolder first opens $TMPDIR, or /tmp, through openTrustedFolder. It then creates or
 * opens "papyra-<uid>" relative to that base's descriptor and refuses the folder unless the user
 * owns it and it has no group or other mode bits. Later entries are made through the folder's
 * O_PATH descriptor. Each gets a "<stem>.p<pid>.XXXXXX" name, retried on EEXIST, or carries the
 * pid in an extended attribute. removeLeftovers reads either mark back and deletes this user's
 * entries whose process is gone.
 */
#include "common/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "common/TrustedFolder.h"

namespace papyra::common {

namespace {

// The attribute name that markOwner writes and pidInAttribute reads back; the "user." namespace is
// the one an ordinary process may set on its own files.
constexpr const char* kOwnerAttribute = "user.papyra.pid";
// pidInName accepts exactly this many characters after the last dot, so randomPart and the X's of
// ownedPattern must keep this length.
constexpr size_t kRandomPartLength = 6; // the XXXXXX of mkstemp
// After this many EEXIST collisions in a row, makeUnderFreshName gives up and returns empty.
constexpr int kNameAttempts = 100;

std::string withoutTrailingSlashes(std::string path)
{
    // Stops at one character, so "/" stays "/" (which baseFolder then rejects) while "/tmp//"
    // becomes "/tmp".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// $TMPDIR as the base, unless it names nothing usable.
std::string baseFolder(const char* tmpDir)
{
    const std::string chosen = withoutTrailingSlashes(tmpDir ? tmpDir : "");
    // A null, empty, relative or root value falls back: TMPDIR "tmp" or "///" both give "/tmp".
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
    // For "scan.p1234.Ab3xYz" the tail after the last dot is six characters and passes. lastDot 0
    // rejects a name that is only a dot and the random part, and it also keeps lastDot - 1 below
    // from wrapping.
    if (lastDot == std::string::npos || lastDot == 0 || name.size() - lastDot - 1 != kRandomPartLength)
        return 0;
    const auto markDot = name.rfind('.', lastDot - 1);
    if (markDot == std::string::npos)
        return 0;
    const std::string mark = name.substr(markDot + 1, lastDot - markDot - 1);
    // The mark is "p" followed by one to ten digits: "p1234" gives 1234, while "p", "px1" or an
    // eleven-digit mark give 0.
    if (mark.size() < 2 || mark.front() != 'p' || !allDigits(mark.substr(1)) || mark.size() > 11)
        return 0;
    return static_cast<pid_t>(std::strtol(mark.c_str() + 1, nullptr, 10));
}

pid_t pidInAttribute(const std::string& path)
{
    char value[16] = {};
    // Reads at most 15 bytes, so the zeroed buffer stays terminated for strtol. It does not follow
    // a link. A missing attribute, an empty value or a non-digit gives 0, meaning unmarked.
    const ssize_t length = ::lgetxattr(path.c_str(), kOwnerAttribute, value, sizeof value - 1);
    if (length <= 0 || !allDigits(std::string(value, static_cast<size_t>(length))))
        return 0;
    return static_cast<pid_t>(std::strtol(value, nullptr, 10));
}

std::string ownedName(const std::string& stem, const std::string& randomPart)
{
    return stem + ".p" + std::to_string(::getpid()) + "." + randomPart;
}

std::string randomPart()
{
    // One generator per thread, seeded once from random_device, so threads never share a
    // std::mt19937's state.
    static thread_local std::mt19937 random{std::random_device{}()};
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the terminating zero, so the range is 0 to 61 over the 62 letters and digits.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string part(kRandomPartLength, ' ');
    for (char& c : part)
        c = kLetters[pick(random)];
    return part;
}

// Tries fresh names until make (0 or an errno) takes one; its path, or empty.
template <typename Make>
std::string makeUnderFreshName(const PrivateFolder& folder, const std::string& stem, Make make)
{
    // A refused folder yields empty without any attempt.
    if (!folder.fd.isOpen())
        return {};
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = ownedName(stem, randomPart());
        const int error = make(name);
        if (error == 0)
            return folder.path + "/" + name;
        // Only EEXIST means the name is taken and another random part is tried; any other error
        // ends the search at once.
        if (error != EEXIST)
            return {};
    }
    return {};
}

// The private folder inside the checked base, opened from it.
std::string openInside(const TrustedFolder& base, const std::string& name, uid_t uid, PrivateFolder& folder)
{
    // The root base is spelled "" here so the result is "/papyra-<uid>", not "//papyra-<uid>".
    const std::string path = (base.path == "/" ? "" : base.path) + "/" + name;
    // Made relative to the checked base's descriptor, so the name is never resolved again from the
    // top. EEXIST is accepted because whatever already exists is checked next.
    if (::mkdirat(base.fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return path + " cannot be created: " + std::strerror(errno);
    // O_DIRECTORY with O_NOFOLLOW keeps a symbolic link or a non-folder of this name from opening,
    // so what is checked below is the entry itself.
    FileDescriptor opened(::openat(base.fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The opened descriptor is checked, not the name. Mode 0700 passes and 0750 is refused; a
    // wrong existing folder is refused as it stands, never changed.
    if (!opened.isOpen() || ::fstat(opened.get(), &info) != 0 || info.st_uid != uid || (info.st_mode & 077) != 0)
        return path + " is not a folder of this user closed to everyone else";
    folder.path = path;
    folder.fd = std::move(opened);
    return {};
}

} // namespace

bool isPrivateFolder(const std::string& path, uid_t uid)
{
    struct stat info {};
    // lstat, so a link to a private folder is not itself accepted.
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

PrivateFolder resolvePrivateFolder(const char* tmpDir, uid_t uid)
{
    PrivateFolder folder;
    const TrustedFolder base = openTrustedFolder(baseFolder(tmpDir), uid);
    folder.problem = base.problem;
    // The inner folder is tried only when the base was accepted; otherwise path stays empty and fd
    // closed.
    if (folder.problem.empty())
        folder.problem = openInside(base, "papyra-" + std::to_string(uid), uid, folder);
    return folder;
}

PrivateFolder userPrivateFolder()
{
    return resolvePrivateFolder(std::getenv("TMPDIR"), ::getuid());
}

std::string subfolder(const PrivateFolder& folder, const std::string& name)
{
    // A refused folder gives empty for every name.
    if (!folder.fd.isOpen())
        return {};
    if (::mkdirat(folder.fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // A link to a folder counts as the folder, as it always has: no one but
    // the user can put one here.
    struct stat info {};
    if (::fstatat(folder.fd.get(), name.c_str(), &info, 0) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return folder.path + "/" + name;
}

std::string ownedPattern(const std::string& folder, const std::string& stem)
{
    // A path string for mkstemp/mkdtemp-style callers, built with the same name layout that
    // pidInName parses.
    return folder + "/" + ownedName(stem, std::string(kRandomPartLength, 'X'));
}

std::string makeOwnedFolder(const PrivateFolder& folder, const std::string& stem)
{
    return makeUnderFreshName(folder, stem, [&folder](const std::string& name) {
        // mkdirat fails with EEXIST on a taken name, which drives the retry; the umask may narrow
        // the 0700.
        return ::mkdirat(folder.fd.get(), name.c_str(), 0700) == 0 ? 0 : errno;
    });
}

std::string makeOwnedFile(const PrivateFolder& folder, const std::string& stem)
{
    return makeUnderFreshName(folder, stem, [&folder](const std::string& name) {
        // O_EXCL makes a taken name fail with EEXIST, and O_NOFOLLOW keeps a planted link from
        // being opened. The descriptor is closed at once, so the caller reopens the file by its
        // returned path.
        const int fd = ::openat(folder.fd.get(), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    });
}

bool markOwner(const std::string& path, pid_t pid)
{
    const std::string value = std::to_string(pid);
    // lsetxattr marks a link itself rather than its target; flags 0 creates the attribute or
    // replaces an earlier value.
    return ::lsetxattr(path.c_str(), kOwnerAttribute, value.data(), value.size(), 0) == 0;
}

pid_t ownerOf(const std::string& folder, const std::string& name)
{
    const pid_t named = pidInName(name);
    // A pid in the name wins; the attribute is read only for names that carry none.
    return named > 0 ? named : pidInAttribute(folder + "/" + name);
}

bool processExists(pid_t pid)
{
    // Signal 0 is never delivered, only checked. EPERM means the process exists under another
    // user, so it counts as running. pid 0 and below are excluded because kill would address
    // process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

int removeLeftovers(const std::string& folder)
{
    // closedir is the deleter, so the stream closes on every return; a missing or unreadable
    // folder removes nothing.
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
        // lstat gives a link's own owner; entries of other users are skipped.
        if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        const pid_t owner = ownerOf(folder, name);
        // A pid that has since been reused by an unrelated running process also keeps its entry.
        if (owner <= 0 || owner == ::getpid() || processExists(owner))
            continue;
        // remove_all never follows a link: only the link itself goes.
        std::error_code ignored;
        // Counts one per entry, however many files a removed folder held.
        if (std::filesystem::remove_all(path, ignored) > 0)
            ++removed;
    }
    return removed;
}

} // namespace papyra::common
