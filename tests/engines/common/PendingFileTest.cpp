/*
 * Tests PendingFile, a file that is written first and gets its destination name only through
 * publish. Each parameterised case runs twice: once asking open for an unnamed O_TMPFILE file and
 * once for a hidden name. The cases check that the name is absent before publish and that Replace
 * overwrites an existing file. They also check that KeepExisting answers EEXIST when a file
 * appeared meanwhile, and that an unpublished or killed writer leaves no entry once
 * removeLeftovers has run. A last test skips itself where the file system refuses unnamed files.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/PendingFile.h"
#include "common/PrivateFolder.h"

namespace fs = std::filesystem;
using papyra::common::PendingFile;
using Publish = PendingFile::Publish;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Writes straight to the descriptor; a short write counts as failure.
bool writeTo(const PendingFile& file, const std::string& text)
{
    return ::write(file.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

size_t entriesIn(const std::string& folder)
{
    // Counts hidden entries too, since directory_iterator skips only "." and "..".
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Every case runs unnamed (where the file system allows) and under a hidden
// name, as on a file system that refuses O_TMPFILE.
class PendingFileTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pending-file-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_destination = m_folder + "/scan_OCR.pdf";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    bool unnamed() const { return GetParam(); }

    std::string m_folder;
    std::string m_destination;
};

TEST_P(PendingFileTest, AppearsWholeUnderItsNameAndLeavesNothingElse)
{
    PendingFile file(m_destination);
    // open answers 0 on success or an errno value.
    ASSERT_EQ(file.open(0640, unnamed()), 0);
    ASSERT_TRUE(writeTo(file, "%PDF-1.7 complete"));
    EXPECT_FALSE(fs::exists(m_destination)) << "no name before it is complete";
    ASSERT_EQ(file.publish(Publish::KeepExisting), 0);
    EXPECT_EQ(readAll(m_destination), "%PDF-1.7 complete");
    EXPECT_EQ(entriesIn(m_folder), 1u);
    // Recorded because a request for an unnamed file may fall back to a hidden name, so the report
    // shows which way this run took.
    RecordProperty("unnamed", file.isUnnamed() ? "yes" : "no");
}

TEST_P(PendingFileTest, ReplaceTakesTheNameOfAnExistingFile)
{
    writeAll(m_destination, "old");
    PendingFile file(m_destination);
    ASSERT_EQ(file.open(0600, unnamed()), 0);
    ASSERT_TRUE(writeTo(file, "new"));
    ASSERT_EQ(file.publish(Publish::Replace), 0);
    EXPECT_EQ(readAll(m_destination), "new");
    EXPECT_EQ(entriesIn(m_folder), 1u);
}

TEST_P(PendingFileTest, KeepExistingNeverReplacesAFileThatAppearedMeanwhile)
{
    PendingFile file(m_destination);
    ASSERT_EQ(file.open(0600, unnamed()), 0);
    ASSERT_TRUE(writeTo(file, "second"));
    // The competing file appears between open and publish.
    writeAll(m_destination, "first");
    EXPECT_EQ(file.publish(Publish::KeepExisting), EEXIST);
    // After the refused publish the pending file is dropped, so the entry count sees only "first".
    file.discard();
    EXPECT_EQ(readAll(m_destination), "first");
    EXPECT_EQ(entriesIn(m_folder), 1u);
}

TEST_P(PendingFileTest, UnpublishedFileLeavesNothing)
{
    {
        PendingFile file(m_destination);
        ASSERT_EQ(file.open(0600, unnamed()), 0);
        ASSERT_TRUE(writeTo(file, "half"));
    }
    EXPECT_EQ(entriesIn(m_folder), 0u);
}

TEST_P(PendingFileTest, KilledWriterLeavesNothingThatOutlivesTheNextStart)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    // The child never leaves this branch: it holds the open file until SIGKILL, so no destructor
    // gets to clean up.
    if (child == 0) {
        PendingFile file(m_destination);
        if (file.open(0600, unnamed()) == 0 && writeTo(file, "half a document"))
            (void)::write(ready[1], "r", 1);
        for (;;)
            ::pause();
    }
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    EXPECT_FALSE(fs::exists(m_destination));
    // A hidden name carries the writer's id: the next start clears it away.
    papyra::common::removeLeftovers(m_folder);
    // Unnamed, nothing ever had an entry; hidden, the name of the killed writer is cleared because
    // its pid no longer runs.
    EXPECT_EQ(entriesIn(m_folder), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothWays, PendingFileTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "HiddenName"; });

TEST(PendingFile, UnnamedCrashLeavesNoTraceAtAll)
{
    char pattern[] = "/tmp/pending-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    PendingFile probe(folder + "/probe");
    // open with only a mode uses its default way, which this test expects to be unnamed wherever
    // the file system allows it.
    ASSERT_EQ(probe.open(0600), 0);
    if (!probe.isUnnamed()) {
        fs::remove_all(folder);
        GTEST_SKIP() << "this file system refuses O_TMPFILE";
    }
    // Checked while the probe is still open and unpublished.
    EXPECT_EQ(entriesIn(folder), 0u) << "an unnamed file has no folder entry to leave";
    probe.discard();
    fs::remove_all(folder);
}

} // namespace
