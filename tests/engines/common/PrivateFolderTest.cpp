/*
 * Tests resolvePrivateFolder and the helpers that take its result. Each test gets a fresh base
 * under /tmp, inside which the folder for the current uid is named papyra-<uid>. Cases check that
 * this folder is made with mode 0700 and reused, and that an unusable TMPDIR value falls back to
 * /tmp. Links, files, folders open to others and folders of another user are refused and left
 * untouched. makeOwnedFile, makeOwnedFolder and subfolder keep working in the folder that was
 * checked, even after it is renamed. removeLeftovers is checked against names and owner marks of
 * ended processes, and TrustedGroundTest repeats the checks as a second LocalUser when run as
 * root.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "LocalUser.h"
#include "common/PrivateFolder.h"

namespace fs = std::filesystem;
using namespace papyra::common;
using papyra::testing::LocalUser;

namespace {

constexpr uid_t kNobody = 65534;

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    // lstat reports a link itself rather than its target; a missing path gives 0, which is neither
    // a folder nor any mode.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

// The id of a process that has ended (and been reaped): nothing answers to it.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class PrivateFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/private-folder-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_base = pattern;
        // The path resolve should give for the current uid.
        m_usual = m_base + "/papyra-" + std::to_string(::getuid());
    }
    void TearDown() override { fs::remove_all(m_base); }

    PrivateFolder resolve() const { return resolvePrivateFolder(m_base.c_str(), ::getuid()); }

    std::string m_base;
    std::string m_usual;
};

TEST_F(PrivateFolderTest, FolderOfTheUserInsideTmpDirIsCreatedPrivateAndReused)
{
    const PrivateFolder folder = resolve();
    EXPECT_EQ(folder.path, m_usual);
    EXPECT_TRUE(folder.problem.empty());
    EXPECT_TRUE(S_ISDIR(modeOf(m_usual)));
    EXPECT_EQ(modeOf(m_usual) & 0777, 0700u);
    // Trailing slashes on the base still give the same folder.
    EXPECT_EQ(resolvePrivateFolder((m_base + "//").c_str(), ::getuid()).path, m_usual) << "trailing slashes";
    const std::string missing = m_base + "/not/yet";
    // A base that does not exist yet still yields a path below it.
    EXPECT_EQ(resolvePrivateFolder(missing.c_str(), ::getuid()).path, missing + "/papyra-" + std::to_string(::getuid()));
}

TEST_F(PrivateFolderTest, UnusableTmpDirMeansTmp)
{
    const std::string usual = "/tmp/papyra-" + std::to_string(::getuid());
    // Unset, empty, relative and root-only values all fall back to /tmp.
    for (const char* tmpDir : {static_cast<const char*>(nullptr), "", "relative/tmp", "/", "//"})
        EXPECT_EQ(resolvePrivateFolder(tmpDir, ::getuid()).path, usual) << (tmpDir ? tmpDir : "(unset)");
}

TEST_F(PrivateFolderTest, AnythingButAPrivateFolderOfTheUserIsRefusedAndLeftAsItIs)
{
    struct Case {
        const char* what;
        void (*plant)(const std::string& path, const std::string& base);
    };
    const Case cases[] = {
        {"a link to a folder of the user",
         [](const std::string& path, const std::string& base) {
             fs::create_directory(base + "/elsewhere");
             ::chmod((base + "/elsewhere").c_str(), 0700);
             fs::create_directory_symlink(base + "/elsewhere", path);
         }},
        {"a folder open to the group", [](const std::string& path, const std::string&) { ::mkdir(path.c_str(), 0770); ::chmod(path.c_str(), 0770); }},
        {"a world-writable folder", [](const std::string& path, const std::string&) { ::mkdir(path.c_str(), 0777); ::chmod(path.c_str(), 01777); }},
        {"a folder others may enter", [](const std::string& path, const std::string&) { ::mkdir(path.c_str(), 0701); ::chmod(path.c_str(), 0701); }},
        {"a plain file", [](const std::string& path, const std::string&) { touch(path); }},
    };
    for (const Case& c : cases) {
        // Each case plants something under the usual name and records its lstat mode. The result
        // must be refused and the mode unchanged, proving nothing was chmodded or replaced. The
        // entry is then removed so the next case starts from nothing.
        c.plant(m_usual, m_base);
        const mode_t before = modeOf(m_usual);
        const PrivateFolder folder = resolve();
        EXPECT_TRUE(folder.path.empty()) << c.what;
        EXPECT_NE(folder.problem.find(m_usual), std::string::npos) << c.what;
        EXPECT_EQ(modeOf(m_usual), before) << c.what << ": left as it was";
        fs::remove_all(m_usual);
    }
    // remove_all on the link took only the link; the target must still be empty.
    EXPECT_TRUE(fs::is_empty(m_base + "/elsewhere")) << "nothing was made through the link";
}

TEST_F(PrivateFolderTest, FolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    ASSERT_EQ(::mkdir(m_usual.c_str(), 0700), 0);
    ASSERT_EQ(::chown(m_usual.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(resolve().path.empty());
}

TEST_F(PrivateFolderTest, FilesAreMadeInTheCheckedFolderWhateverItsNameHoldsLater)
{
    const PrivateFolder folder = resolve();
    ASSERT_EQ(folder.path, m_usual);
    const std::string checked = m_base + "/moved";
    // The checked folder is moved away and a new one takes its name; the helpers must still put
    // their entries in the moved one.
    ASSERT_EQ(::rename(m_usual.c_str(), checked.c_str()), 0);
    ASSERT_EQ(::mkdir(m_usual.c_str(), 0700), 0);

    const std::string file = makeOwnedFile(folder, "lept");
    const std::string inner = makeOwnedFolder(folder, "ocr");
    ASSERT_FALSE(file.empty());
    ASSERT_FALSE(inner.empty());
    // subfolder answers with a path under the name, while the folder itself is made in the checked
    // one, as the S_ISDIR check on the moved copy shows.
    ASSERT_EQ(subfolder(folder, "PAPYRACache"), m_usual + "/PAPYRACache");

    EXPECT_TRUE(fs::is_empty(m_usual)) << "the folder now under the name got nothing";
    const std::string fileName = fs::path(file).filename();
    const std::string innerName = fs::path(inner).filename();
    EXPECT_EQ(modeOf(checked + "/" + fileName) & 07777, 0600u);
    EXPECT_EQ(modeOf(checked + "/" + innerName) & 07777, 0700u);
    EXPECT_TRUE(S_ISDIR(modeOf(checked + "/PAPYRACache")));
    // ownerOf reads back the pid marked on the entry; the helpers mark the calling process.
    EXPECT_EQ(ownerOf(checked, fileName), ::getpid()) << fileName;
    EXPECT_EQ(ownerOf(checked, innerName), ::getpid()) << innerName;
}

TEST_F(PrivateFolderTest, LeftoversOfEndedProcessesGoAndEverythingElseStays)
{
    const std::string folder = resolve().path;
    const std::string dead = std::to_string(deadPid());
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());

    // Four leftovers of the ended pid are planted: an ocr folder with contents, a lept file, a
    // hidden tif, all named <prefix>.p<pid>.<six characters>, plus a file whose mark alone names
    // the pid.
    fs::create_directories(folder + "/ocr.p" + dead + ".Ab12Cd/inner");
    touch(folder + "/ocr.p" + dead + ".Ab12Cd/inner/page-000000.pdf");
    touch(folder + "/lept.p" + dead + ".zzzzzz");
    touch(folder + "/.A1B2.tif.p" + dead + ".q1w2e3");
    touch(folder + "/marked-dead.tif");
    // markOwner stores the pid as an extended attribute, so a file system without them cannot run
    // this test.
    ASSERT_TRUE(markOwner(folder + "/marked-dead.tif", static_cast<pid_t>(std::stoi(dead))))
        << "the file system here takes no extended attributes";

    // These must survive: pids that still run (self and parent), a live mark, no mark, unrelated
    // names, a suffix longer than six characters and ".px" in place of ".p".
    const std::string kept[] = {
        "/ocr.p" + self + ".Ab12Cd", "/lept.p" + parent + ".zzzzzz", "/marked-alive.tif", "/unmarked.DAT",
        "/papyranews.ini", "/ocr.p" + dead + ".toolong7", "/ocr.px" + dead + ".Ab12Cd",
    };
    for (const std::string& name : kept)
        touch(folder + name);
    markOwner(folder + "/marked-alive.tif", ::getppid());

    // The count is of top-level entries, so the ocr folder counts once despite its contents.
    EXPECT_EQ(removeLeftovers(folder), 4);
    EXPECT_FALSE(fs::exists(folder + "/ocr.p" + dead + ".Ab12Cd"));
    EXPECT_FALSE(fs::exists(folder + "/lept.p" + dead + ".zzzzzz"));
    EXPECT_FALSE(fs::exists(folder + "/.A1B2.tif.p" + dead + ".q1w2e3"));
    EXPECT_FALSE(fs::exists(folder + "/marked-dead.tif"));
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(folder + name)) << name;
}

TEST_F(PrivateFolderTest, LeftoversLeaveLinkTargetsAndOtherUsersAlone)
{
    const std::string folder = resolve().path;
    const std::string dead = std::to_string(deadPid());
    const std::string outside = m_base + "/outside";
    fs::create_directory(outside);
    touch(outside + "/precious");
    // A link named like a leftover of the ended pid, pointing outside the private folder.
    fs::create_directory_symlink(outside, folder + "/ocr.p" + dead + ".linked");

    // The link is the one entry removed; what it points to is not followed.
    EXPECT_EQ(removeLeftovers(folder), 1);
    EXPECT_TRUE(fs::exists(outside + "/precious")) << "only the link went";

    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    // "foreig" has six characters, so only the foreign owner keeps this entry.
    const std::string foreign = folder + "/lept.p" + dead + ".foreig";
    touch(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // The name matches an ended pid, yet an entry of another user is not removed.
    EXPECT_EQ(removeLeftovers(folder), 0);
    EXPECT_TRUE(fs::exists(foreign));
}

// The base and the folders above it, for a second local user.
class TrustedGroundTest : public PrivateFolderTest {
protected:
    void SetUp() override
    {
        PrivateFolderTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, to make a second local user and give folders to others";
        ASSERT_TRUE(m_user.isValid()) << "useradd failed";
        ::chmod(m_base.c_str(), 0755); // the other user passes through
    }

    std::string folder(const std::string& name, uid_t owner, mode_t mode) const
    {
        const std::string path = m_base + "/" + name;
        fs::create_directory(path);
        // A gid of -1 leaves the group unchanged.
        EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    std::string link(const std::string& name, const std::string& target, uid_t owner) const
    {
        const std::string path = m_base + "/" + name;
        fs::create_directory_symlink(target, path);
        // lchown changes the link itself, so its owner can differ from that of the folder it
        // points to.
        EXPECT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        return path;
    }
    // resolvePrivateFolder in a process of the second user.
    PrivateFolder resolveAsUser(const std::string& tmpDir) const
    {
        const std::string answer = m_user.run([&] {
            const PrivateFolder folder = resolvePrivateFolder(tmpDir.c_str(), m_user.uid());
            // run returns one string, so path and problem are joined by a NUL, which no path can
            // contain.
            return folder.path + '\0' + folder.problem;
        });
        PrivateFolder folder;
        const auto separator = answer.find('\0');
        folder.path = answer.substr(0, separator);
        // Without a separator, as with "child failed", the whole answer lands in both path and
        // problem, so the path checks fail visibly.
        folder.problem = separator == std::string::npos ? answer : answer.substr(separator + 1);
        return folder;
    }

    LocalUser m_user;
};

TEST_F(TrustedGroundTest, BaseAndFoldersAboveItMustBeOfRootOrTheUserAndStickyWhereOthersWrite)
{
    const uid_t user = m_user.uid();
    const std::string usual = "/papyra-" + std::to_string(user);
    const std::string own = folder("own", user, 0700);
    const std::string shared = folder("shared", kNobody, 01777);
    const std::string open = folder("open", 0, 0777);
    const std::string theirs = folder("theirs", kNobody, 0755);
    // The user's own folder, but below a folder of another user, which must cause the refusal.
    const std::string ownInTheirs = folder("theirs/own", user, 0700);
    const std::string behindTheirLink = folder("behind-their-link", user, 0700);
    folder("sticky", 0, 01777);
    // The links sit in root's sticky folder, so only the links and their targets decide.
    const std::string theirLink = link("sticky/their-link", behindTheirLink, kNobody);
    const std::string linkToShared = link("sticky/to-shared", shared, user);
    const std::string ownLink = link("sticky/own-link", own, user);
    struct stat tmp {};
    ASSERT_EQ(::lstat("/tmp", &tmp), 0);
    // The /tmp case needs the real /tmp to be root's with mode 01777.
    ASSERT_TRUE(S_ISDIR(tmp.st_mode) && tmp.st_uid == 0 && (tmp.st_mode & 07777) == 01777) << "/tmp is not root's 1777";

    struct Case {
        const char* what;
        std::string tmpDir;
        std::string accepted; // the private folder; empty when refused
        std::string culprit;  // the start of the reason
    };
    const Case cases[] = {
        {"another user's 1777 folder", shared, "", shared + " belongs to user"},
        {"a 0777 folder without the sticky bit", open, "", open + " may be written by others and has no sticky bit"},
        {"a folder above the base that another user owns", ownInTheirs, "", theirs + " belongs to user"},
        {"another user's link to the user's folder", theirLink, "", theirLink + " is a symbolic link of user"},
        {"the user's link to another user's 1777 folder", linkToShared, "", shared + " belongs to user"},
        {"the user's link to the user's folder", ownLink, own + usual, ""},
        {"the user's own folder", own, own + usual, ""},
        {"root's /tmp", "/tmp", "/tmp" + usual, ""},
    };
    for (const Case& c : cases) {
        const PrivateFolder folder = resolveAsUser(c.tmpDir);
        EXPECT_EQ(folder.path, c.accepted) << c.what << ": " << folder.problem;
        if (c.accepted.empty()) {
            // rfind with 0 as start checks that the problem begins with the culprit.
            EXPECT_EQ(folder.problem.rfind(c.culprit, 0), 0u) << c.what << ": " << folder.problem;
            // A refusal must not create papyra-<uid> in the refused folder.
            EXPECT_FALSE(fs::exists(c.tmpDir + usual)) << c.what << ": nothing of the user's goes there";
        }
    }
    ::rmdir(("/tmp" + usual).c_str());
}

// The other user owns the shared folder, root (uid 0) is the one they are
// after: the sticky bit keeps no entry safe from the folder's owner.
TEST_F(TrustedGroundTest, OwnerOfTheBaseExchangesTheFolderAndFindsNothingOfTheVictims)
{
    // A sticky folder writable by all but owned by the second user.
    const std::string shared = folder("shared", m_user.uid(), 01777);
    const std::string decoy = shared + "/decoy";
    // The decoy is made by the second user, so it is theirs and writable by all.
    ASSERT_EQ(m_user.run([&] {
        const bool made = ::mkdir(decoy.c_str(), 0777) == 0 && ::chmod(decoy.c_str(), 0777) == 0;
        return std::string(made ? "made" : std::strerror(errno));
    }), "made");
    // The victim's folder from an earlier run, as private as can be.
    const std::string victims = shared + "/papyra-0";
    // Root's folder from an earlier run, owned by root with mode 0700.
    ASSERT_EQ(::mkdir(victims.c_str(), 0700), 0);

    // Resolving for uid 0 is refused because the base belongs to another user, though papyra-0
    // itself is root's and private.
    const PrivateFolder refused = resolvePrivateFolder(shared.c_str(), 0);
    EXPECT_TRUE(refused.path.empty());
    EXPECT_EQ(refused.problem.rfind(shared + " belongs to user", 0), 0u) << refused.problem;
    // Given a refused result, each helper answers an empty string and makes nothing.
    EXPECT_EQ(subfolder(refused, "PAPYRACache"), "");
    EXPECT_EQ(makeOwnedFile(refused, "lept"), "");
    EXPECT_EQ(makeOwnedFolder(refused, "ocr"), "");

    EXPECT_EQ(m_user.run([&] {
        // RENAME_EXCHANGE swaps both names in one step; the folder's owner may do so despite the
        // sticky bit, so papyra-0 now names the decoy.
        const bool exchanged = ::renameat2(AT_FDCWD, victims.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) == 0;
        return std::string(exchanged ? "exchanged" : std::strerror(errno));
    }), "exchanged") << "the folder's owner can swap the victim's folder for one of their own";
    // Still refused after the swap, so nothing of root's goes into either folder.
    EXPECT_TRUE(resolvePrivateFolder(shared.c_str(), 0).path.empty());
    EXPECT_TRUE(fs::is_empty(victims)) << "the attacker's folder got nothing of the victim's";
    EXPECT_TRUE(fs::is_empty(decoy));
}

} // namespace
