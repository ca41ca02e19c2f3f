/*
 * Tests where page buffers go. Large pixel buffers and held bytes stay on the heap while a
 * process-wide budget lasts; past it they live in files under TMPDIR, mapped without an open
 * descriptor and released whole. Blank-page removal and TIFF writing must give the same bytes for
 * either placement, and a disk without room must show up as std::bad_alloc. PageMemory::Space must
 * split the room of heap and temporary folder as the cases expect. The fixture gives each test a
 * private TMPDIR and restores the global budget afterwards.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "renderer/BlankPageRemover.h"
#include "renderer/HeldBytes.h"
#include "renderer/PageImage.h"
#include "renderer/PageMemory.h"
#include "renderer/TiffWriter.h"

using namespace papyra::renderer;

namespace {

constexpr std::size_t kMiB = 1 << 20;

// Counts the entries of /proc/self/fd, which include the dot entries and the directory's own
// descriptor, so only the difference between two counts matters. Returns 0 where /proc cannot be
// opened.
int openDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// An A4-sized grey page at 150 dpi with a black bar: large enough to be a
// page buffer, not blank.
PageImage greyPage(std::uint8_t background)
{
    // 1240 x 1754 one-byte pixels are 2,174,960 bytes, about 2.07 MiB. Rows 100 to 399 get 800
    // black pixels starting at column 100.
    PageImage page;
    page.width = 1240;
    page.height = 1754;
    page.xResolution = page.yResolution = 150;
    page.bitsPerSample = 8;
    page.samplesPerPixel = 1;
    page.stride = page.width;
    page.pixels.assign(std::size_t(page.stride) * std::size_t(page.height), background);
    for (int y = 100; y < 400; ++y)
        std::fill_n(page.pixels.begin() + y * page.stride + 100, 800, std::uint8_t(0));
    return page;
}

std::string fileBytes(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PageMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The private temporary folder holds the page files.
        setenv("TMPDIR", m_tmp.path().toLocal8Bit().constData(), 1);
        // Read after TMPDIR is set, so TearDown can put this budget back whatever the test sets.
        m_budget = PageMemory::heapBudget();
    }
    void TearDown() override { PageMemory::setHeapBudget(m_budget); }

    QTemporaryDir m_tmp;
    std::size_t m_budget = 0;
};

} // namespace

TEST_F(PageMemoryTest, LargeBuffersBeyondTheHeapBudgetLiveInFilesAndAreReleasedWhole)
{
    // With 3 MiB, the first 2.07 MiB page fits. A second would bring the heap to about 4.15 MiB,
    // so it goes to a file.
    PageMemory::setHeapBudget(3 * kMiB);
    const std::size_t heapBefore = PageMemory::heapInUse();
    const int descriptorsBefore = openDescriptors();
    {
        PageList pages;
        pages.push_back(greyPage(0xFF)); // 2.1 MiB: fits the budget
        pages.push_back(greyPage(0xFF)); // would exceed it: a file
        EXPECT_FALSE(PageMemory::isFileBacked(pages[0].pixels.data()));
        EXPECT_TRUE(PageMemory::isFileBacked(pages[1].pixels.data()));
        EXPECT_LE(PageMemory::heapInUse(), 3 * kMiB);
        EXPECT_EQ(pages[0].pixels, pages[1].pixels);
        // The mapping holds the file; no descriptor stays open for it.
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
    }
    EXPECT_EQ(PageMemory::heapInUse(), heapBefore);
}

TEST_F(PageMemoryTest, FileBackedPagesAreMeasuredAndWrittenExactlyLikeHeapPages)
{
    // A budget of 2^34 bytes keeps all three pages on the heap, and a budget of 0 sends each to a
    // file. The two written TIFFs must match byte for byte.
    auto runThrough = [&](std::size_t budget, const QString& name) {
        PageMemory::setHeapBudget(budget);
        PageList pages{greyPage(0xFF), greyPage(0xFF), greyPage(0x90)};
        // Page 2 becomes all white, the only page removeBlankPages should drop, which leaves two.
        pages[1].pixels.assign(pages[1].pixels.size(), 0xFF); // blank
        removeBlankPages(pages, 0.0024);
        EXPECT_EQ(pages.size(), 2u);
        const QString file = m_tmp.filePath(name);
        writeMultiPageTiff(file, pages, [](int) {});
        return fileBytes(file);
    };
    const std::string onHeap = runThrough(std::size_t(1) << 34, "heap.tif");
    const std::string inFiles = runThrough(0, "files.tif");
    ASSERT_FALSE(onHeap.empty());
    EXPECT_EQ(onHeap, inFiles);
}

TEST_F(PageMemoryTest, ADiskWithoutRoomForAPageFailsTheAllocationInsteadOfCrashingLater)
{
    // In a child: a file-size limit stands in for a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the file-size limit fail with an error instead of
        // killing the child. The 1 MiB limit is below one 2.07 MiB page, and a budget of 0 sends
        // that page to a file.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{kMiB, kMiB};
        setrlimit(RLIMIT_FSIZE, &limit);
        PageMemory::setHeapBudget(0);
        try {
            PageImage page = greyPage(0xFF);
            // _exit ends the child without running the destructors or test handlers copied from
            // the parent. Exit 0 means std::bad_alloc, 1 that the page was allocated, and 2 any
            // other exception.
            _exit(1); // allocated past the limit
        } catch (const std::bad_alloc&) {
            _exit(0);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PageMemoryTest, SmallBuffersNeverTouchTheBudgetOrFiles)
{
    PageMemory::setHeapBudget(0);
    // 4096 bytes count as small: even with a budget of 0 the row stays on the heap, and the heap
    // count stays at zero.
    std::vector<std::uint8_t, PageAllocator<std::uint8_t>> row(4096, 7);
    EXPECT_FALSE(PageMemory::isFileBacked(row.data()));
    EXPECT_EQ(PageMemory::heapInUse(), 0u);
}

TEST_F(PageMemoryTest, HeldPagesCountHoweverSmallAndGoToFilesOnceTheBudgetIsSpent)
{
    // A compressed 1-bit page is a few kilobytes; thousands of them must
    // not grow the heap past the budget unseen.
    const std::vector<std::uint8_t> bytes(64 * 1024, 0x5A);
    // The first 64 KiB copy fits in 100 KiB. The second would make 128 KiB, so it goes to a file
    // and the heap count grows by one copy only.
    PageMemory::setHeapBudget(100 * 1024);
    const std::size_t heapBefore = PageMemory::heapInUse();
    {
        const HeldBytes first(bytes.data(), bytes.size());
        const HeldBytes second(bytes.data(), bytes.size());
        EXPECT_EQ(PageMemory::heapInUse(), heapBefore + bytes.size());
        EXPECT_FALSE(PageMemory::isFileBacked(first.data()));
        EXPECT_TRUE(PageMemory::isFileBacked(second.data()));
        EXPECT_EQ(std::vector<std::uint8_t>(second.data(), second.data() + second.size()), bytes);
    }
    EXPECT_EQ(PageMemory::heapInUse(), heapBefore);
}

TEST(PageMemorySpace, ATmpfsCountsOnceAndASingleBufferMustFitOnePlace)
{
    constexpr std::uint64_t MB = 1000000;
    struct Case {
        const char* what;
        std::uint64_t heap;
        std::uint64_t disk;
        bool diskIsMemory;
        std::uint64_t held;
        std::uint64_t buffer;
    };
    // For example, a disk adds to the heap, giving 2000 + 50000 = 52000 MB held. One buffer still
    // needs a single place, so it gets 50000 MB. A 500 MB tmpfs with no budget left holds 250 MB
    // of pages.
    const Case cases[] = {
        {"a disk adds to the budget", 2000 * MB, 50000 * MB, false, 52000 * MB, 50000 * MB},
        {"a tmpfs larger than the budget", 2000 * MB, 3000 * MB, true, 2000 * MB, 3000 * MB},
        {"a tmpfs smaller than the budget", 2000 * MB, 24 * MB, true, 24 * MB, 2000 * MB},
        {"the budget used up, a disk", 0, 500 * MB, false, 500 * MB, 500 * MB},
        {"the budget used up, a tmpfs: half for pages, half for the TIFF", 0, 500 * MB, true, 250 * MB, 500 * MB},
        {"a tmpfs over twice the budget", 2000 * MB, 8000 * MB, true, 4000 * MB, 8000 * MB},
        {"a full disk", 300 * MB, 0, false, 300 * MB, 300 * MB},
    };
    for (const Case& c : cases) {
        PageMemory::Space space;
        space.heap = c.heap;
        space.disk = c.disk;
        space.diskIsMemory = c.diskIsMemory;
        EXPECT_EQ(space.heldRoom(), c.held) << c.what;
        EXPECT_EQ(space.bufferRoom(), c.buffer) << c.what;
    }
}

TEST_F(PageMemoryTest, TheSpaceKnowsATmpfsFromADisk)
{
    struct Case {
        QString base;
        bool memory;
    };
    // /dev/shm is a tmpfs wherever it exists; /var/tmp lies on a disk.
    for (const Case& c : {Case{QStringLiteral("/dev/shm"), true}, Case{QStringLiteral("/var/tmp"), false}}) {
        QTemporaryDir base(c.base + QStringLiteral("/page-memory-XXXXXX"));
        // A base folder that cannot be created is skipped rather than failed.
        if (!base.isValid())
            continue;
        setenv("TMPDIR", base.path().toLocal8Bit().constData(), 1);
        const PageMemory::Space space = PageMemory::available();
        // The space's folder must lie under the TMPDIR just set, so available() reads the variable
        // when called.
        ASSERT_TRUE(space.folder.startsWith(base.path())) << space.folder.toStdString();
        EXPECT_EQ(space.diskIsMemory, c.memory) << c.base.toStdString();
        EXPECT_GT(space.disk, 0u);
    }
}
