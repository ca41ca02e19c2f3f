#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/PrivateFolder.h"

namespace fs = std::filesystem;
using namespace papyra::common;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat info {};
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
    EXPECT_EQ(resolvePrivateFolder((m_base + "//").c_str(), ::getuid()).path, m_usual) << "trailing slashes";
    const std::string missing = m_base + "/not/yet";
    EXPECT_EQ(resolvePrivateFolder(missing.c_str(), ::getuid()).path, missing + "/papyra-" + std::to_string(::getuid()));
}

TEST_F(PrivateFolderTest, UnusableTmpDirMeansTmp)
{
    const std::string usual = "/tmp/papyra-" + std::to_string(::getuid());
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
        c.plant(m_usual, m_base);
        const mode_t before = modeOf(m_usual);
        const PrivateFolder folder = resolve();
        EXPECT_TRUE(folder.path.empty()) << c.what;
        EXPECT_NE(folder.problem.find(m_usual), std::string::npos) << c.what;
        EXPECT_EQ(modeOf(m_usual), before) << c.what << ": left as it was";
        fs::remove_all(m_usual);
    }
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

TEST_F(PrivateFolderTest, LeftoversOfEndedProcessesGoAndEverythingElseStays)
{
    const std::string folder = resolve().path;
    const std::string dead = std::to_string(deadPid());
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());

    fs::create_directories(folder + "/ocr.p" + dead + ".Ab12Cd/inner");
    touch(folder + "/ocr.p" + dead + ".Ab12Cd/inner/page-000000.pdf");
    touch(folder + "/lept.p" + dead + ".zzzzzz");
    touch(folder + "/.A1B2.tif.p" + dead + ".q1w2e3");
    touch(folder + "/marked-dead.tif");
    ASSERT_TRUE(markOwner(folder + "/marked-dead.tif", static_cast<pid_t>(std::stoi(dead))))
        << "the file system here takes no extended attributes";

    const std::string kept[] = {
        "/ocr.p" + self + ".Ab12Cd", "/lept.p" + parent + ".zzzzzz", "/marked-alive.tif", "/unmarked.DAT",
        "/papyranews.ini", "/ocr.p" + dead + ".toolong7", "/ocr.px" + dead + ".Ab12Cd",
    };
    for (const std::string& name : kept)
        touch(folder + name);
    markOwner(folder + "/marked-alive.tif", ::getppid());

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
    fs::create_directory_symlink(outside, folder + "/ocr.p" + dead + ".linked");

    EXPECT_EQ(removeLeftovers(folder), 1);
    EXPECT_TRUE(fs::exists(outside + "/precious")) << "only the link went";

    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const std::string foreign = folder + "/lept.p" + dead + ".foreig";
    touch(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(removeLeftovers(folder), 0);
    EXPECT_TRUE(fs::exists(foreign));
}

} // namespace
