/*
 * Tests for AtomicFile, each in a fresh folder under /tmp. A parameterised case writes "new"
 * through open, stream and commit, then checks the destination's content and its permission bits
 * for each Access choice, with and without a file to replace. It also checks that the folder holds
 * nothing but the destination afterwards. Other cases show that discard, or destruction without
 * commit, leaves the old file whole and no temporary entry, and that a missing parent folder fails
 * open with ENOENT and a message naming that folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/AtomicFile.h"

namespace fs = std::filesystem;
using papyra::common::AtomicFile;
using Access = AtomicFile::Access;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The umask can only be read by setting it, so it is set to 022 and put straight back to the value
// returned.
mode_t currentUmask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

class AtomicFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/atomic-file-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_destination = m_folder + "/settings.ini";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    void createDestination(const std::string& text, mode_t mode)
    {
        // The temporary stream is flushed and closed at the end of this statement, before chmod.
        // chmod is needed because the creation mode is cut by the umask.
        std::ofstream(m_destination, std::ios::binary) << text;
        ASSERT_EQ(::chmod(m_destination.c_str(), mode), 0);
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string m_folder;
    std::string m_destination;
};

// One row of the mode table; name becomes the gtest case name, so it may hold only letters, digits
// and underscores.
struct ModeCase {
    const char* name;
    Access access;
    mode_t existingMode; // 0: no file to replace
    mode_t expectedMode; // 0: a new file's mode under the umask
};

class AtomicFileModeTest : public AtomicFileTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(AtomicFileModeTest, CommittedFileHasItsContentAndTheModeItShouldHave)
{
    const ModeCase& c = GetParam();
    if (c.existingMode != 0)
        createDestination("old", c.existingMode);
    AtomicFile file(m_destination, true, c.access);
    ASSERT_TRUE(file.open()) << file.error();
    std::fputs("new", file.stream());
    ASSERT_TRUE(file.commit()) << file.error();

    struct stat st {};
    ASSERT_EQ(::stat(m_destination.c_str(), &st), 0);
    // With a umask of 022, a new LikeReplaced file expects 0666 & ~022 = 0644, while OwnerOnly
    // expects 0600 both when new and when replacing a 0644 file.
    const mode_t expected = c.expectedMode != 0 ? c.expectedMode : (0666 & ~currentUmask());
    EXPECT_EQ(st.st_mode & 07777, expected);
    EXPECT_EQ(readAll(m_destination), "new");
    // Only settings.ini may remain: whatever was written before commit has become the destination
    // or is gone.
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.ini"});
}

INSTANTIATE_TEST_SUITE_P(Modes, AtomicFileModeTest,
                         testing::Values(ModeCase{"NewLikeReplaced", Access::LikeReplaced, 0, 0},
                                         ModeCase{"ReplacesGroupReadable", Access::LikeReplaced, 0640, 0640},
                                         ModeCase{"NewOwnerOnly", Access::OwnerOnly, 0, 0600},
                                         ModeCase{"OwnerOnlyOverWorldReadable", Access::OwnerOnly, 0644, 0600}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(AtomicFileTest, DiscardedOrDestroyedFileLeavesTheOldOneWholeAndNothingElse)
{
    createDestination("old", 0600);
    {
        AtomicFile file(m_destination, true, Access::OwnerOnly);
        ASSERT_TRUE(file.open());
        std::fputs("half", file.stream());
        file.discard();
        // After discard there is nothing left to commit, so commit must fail.
        EXPECT_FALSE(file.commit());
    }
    {
        // No commit before the end of this scope: the destructor must drop the write just as
        // discard does.
        AtomicFile file(m_destination);
        ASSERT_TRUE(file.open());
        std::fputs("half", file.stream());
    }
    EXPECT_EQ(readAll(m_destination), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.ini"});
}

TEST_F(AtomicFileTest, MissingFolderIsReportedWithItsReason)
{
    AtomicFile file(m_folder + "/gone/settings.ini");
    EXPECT_FALSE(file.open());
    // errorNumber holds the errno of the step that failed.
    EXPECT_EQ(file.errorNumber(), ENOENT);
    EXPECT_NE(file.error().find(m_folder + "/gone"), std::string::npos) << file.error();
    // Not even the missing "gone" folder may be created by the failed open.
    EXPECT_TRUE(entries().empty());
}

} // namespace
