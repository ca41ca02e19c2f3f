// TPDFToTiff against a scripted engine module: exact values handed to the
// engine, text averages, engine errors and a module without an entry point.

#include <cmath>
#include <cstdlib>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingTask.h"
#include "renderer/ConverterTaskMsg.h"
#include "renderer/PageMemory.h"
#include "renderer/TPDFToTiff.h"

using namespace papyra::renderer;
using namespace papyra::testing;
using papyra::platform::OmniMessage;

namespace {

// The scripted module; FakeDynaPdf reads its behaviour from the FAKE_PDF_ variables each test
// sets.
const QString kFake = QStringLiteral(FAKE_DYNAPDF_DIR "/dynapdf.so");
// A module the renderer must refuse; the last test expects FreePDF to be reported as the entry
// point that failed to load.
const QString kIncomplete = QStringLiteral(FAKE_DYNAPDF_INCOMPLETE_DIR "/dynapdf.so");
// The fake never opens this path unless FAKE_PDF_OPENED is set, which these tests do not do, so it
// need not exist; it comes back as the first message's text.
const QString kSource = QStringLiteral("/documents/Angebot.pdf");

// What one run leaves: the render's result, every message the task recorded in order, and the
// pages the renderer holds.
struct Outcome {
    bool ok = false;
    std::vector<OmniMessage> messages;
    PageList pages;

    bool hasNotice() const
    {
        for (const OmniMessage& m : messages)
            if (m.MsgID == MSG_NOTICE)
                return true;
        return false;
    }
    // The last message's text, which after a failure is the error line.
    QString lastLog() const { return messages.empty() ? QString() : messages.back().MsgData.toString(); }
};

class FakeEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing first keeps variables left by an earlier test or the shell from scripting this
        // run.
        clear();
        m_log = m_dir.filePath(QStringLiteral("calls.log"));
        // Every engine call is appended to calls.log in this test's own folder, which calls()
        // reads back.
        setenv("FAKE_PDF_LOG", m_log.toLocal8Bit().constData(), 1);
    }
    void TearDown() override { clear(); }
    static void clear()
    {
        // FAKE_PDF_LOG is cleared too, so after TearDown a later test in the process logs nothing
        // unless it sets its own.
        for (const char* name :
             {"FAKE_PDF_PAGES", "FAKE_PDF_TEXT", "FAKE_PDF_IMAGES", "FAKE_PDF_SIZE", "FAKE_PDF_FAIL", "FAKE_PDF_LOG", "FAKE_PDF_DELAY"})
            unsetenv(name);
    }
    // threads 0: as many as there are cores.
    Outcome run(const QString& engine = kFake, int threads = 0)
    {
        // A fresh recorder and renderer per call, so repeated runs in one test share only the
        // environment and the appended log.
        RecordingTask recorder;
        TPDFToTiff renderer(engine);
        // With several threads, calls from different engine instances interleave in the log, hence
        // sortedCalls.
        if (threads > 0)
            renderer.setRenderThreads(threads);
        renderer.task = &recorder.task();
        Outcome out;
        out.ok = renderer.PDFRenderFromFile(kSource);
        out.messages = recorder.messages();
        out.pages = renderer.pages();
        return out;
    }
    // The engine calls whose line starts with prefix, sorted: the pool's
    // instances call at once.
    QStringList sortedCalls(const QString& prefix) const
    {
        QStringList out = calls(prefix);
        out.sort();
        return out;
    }
    // The engine calls whose line starts with prefix.
    QStringList calls(const QString& prefix) const
    {
        // The log grows across runs within a test, so calls() sees all of them unless the file is
        // removed first.
        QFile file(m_log);
        QStringList out;
        // A missing log gives an empty list. An empty prefix matches every line, the empty piece
        // after the last newline included.
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (line.startsWith(prefix.toLatin1()))
                    out << QString::fromLatin1(line);
        return out;
    }

    QTemporaryDir m_dir;
    QString m_log;
};

} // namespace

TEST_F(FakeEngineTest, TheDeepestImageChoosesPixelFormatAndFilterOfEachPage)
{
    // pages: 1,1 | 1,8 | none | 4,8 | 8,24 | 1,2 | 1,16 | 32 | the largest unsigned value
    setenv("FAKE_PDF_IMAGES", "1,1;1,8;;4,8;8,24;1,2;1,16;32;4294967295", 1);
    // Nine pages give each image mix its own page in one run.
    setenv("FAKE_PDF_PAGES", "9", 1);
    // Both sizes are halves, one with an even and one with an odd integer part: rounding halves up
    // would give 501 and 842, so the width 500 shows the rounding.
    setenv("FAKE_PDF_SIZE", "500.5x841.5", 1);
    const Outcome result = run();
    ASSERT_TRUE(result.ok) << result.lastLog().toStdString();
    // page resolution width height flags pixfmt filter format; sizes round halves to even
    const QStringList expected = {
        "RenderPageToImage 1 300 500 842 31457280 0 3 0", "RenderPageToImage 2 300 500 842 31457280 1 4 0",
        "RenderPageToImage 3 300 500 842 31457280 2 4 0", "RenderPageToImage 4 300 500 842 31457280 1 4 0",
        "RenderPageToImage 5 300 500 842 31457280 2 4 0", "RenderPageToImage 6 300 500 842 31457280 2 4 0",
        "RenderPageToImage 7 300 500 842 31457280 2 4 0", "RenderPageToImage 8 300 500 842 31457280 2 4 0",
        "RenderPageToImage 9 300 500 842 31457280 2 4 0",
    };
    // Pixel format follows the deepest image: 1 bit gives 0 with filter 3, 8 bits gives 1, and
    // everything else here, no image, 2, 16, 24, 32 or the largest value, gives 2; every page but
    // the first gets filter 4.
    EXPECT_EQ(sortedCalls("RenderPageToImage"), expected);
    ASSERT_EQ(result.pages.size(), 9u);
    // Each fake image is as wide as its page number, so widths 1 to 9 prove the list is in page
    // order though renders finished in any order.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(result.pages[i].width, i + 1) << "page list order";
}

TEST_F(FakeEngineTest, ImportAndParseGetTheirFixedValues)
{
    setenv("FAKE_PDF_TEXT", "3,4", 1);
    // Two text entries make two pages; two render threads mean at least two instances import.
    ASSERT_TRUE(run(kFake, 2).ok);
    // The instance that reads the text and each render thread's instance
    // import with the same values.
    auto distinct = [this](const QString& prefix) {
        QStringList lines = sortedCalls(prefix);
        EXPECT_GE(lines.size(), 2) << prefix.toStdString();
        lines.removeDuplicates();
        return lines;
    };
    // The fixed flags are identical from every instance, so removing duplicates leaves one line
    // each.
    EXPECT_EQ(distinct("SetImportFlags"), (QStringList{"SetImportFlags 2415919102", "SetImportFlags2 4"}));
    // The logged fields are the password type and the password's length, both 0 here.
    EXPECT_EQ(distinct("OpenImportFile"), QStringList{"OpenImportFile 0 0"});
    // Imported at destination page 1 with scale 1 on both axes.
    EXPECT_EQ(distinct("ImportPDFFile"), QStringList{"ImportPDFFile 1 1.000000 1.000000"});
    // Text is read by one instance in page order, so this log needs no sorting.
    EXPECT_EQ(calls("ExtractText"), (QStringList{"ExtractText 1 7 all", "ExtractText 2 7 all"}));
    EXPECT_EQ(sortedCalls("ParseContent"), (QStringList{"ParseContent 1 128 data", "ParseContent 2 128 data"}));
}

TEST_F(FakeEngineTest, EachRenderedBufferIsReleasedBeforeTheNextPage)
{
    setenv("FAKE_PDF_PAGES", "3", 1);
    // One render thread keeps that instance's calls in sequence, so the order below is exact.
    ASSERT_TRUE(run(kFake, 1).ok);
    QStringList order;
    // Only render, release and FreePDF calls are kept, each cut to its first word.
    for (const QString& call : calls(QString()))
        if (call.startsWith("RenderPageToImage") || call == "FreeImageBuffer" || call == "FreePDF")
            order << call.section(' ', 0, 0);
    // The render thread's instance, then the one that read the document.
    EXPECT_EQ(order, (QStringList{"RenderPageToImage", "FreeImageBuffer", "RenderPageToImage", "FreeImageBuffer", "RenderPageToImage",
                                  "FreeImageBuffer", "FreePDF", "FreePDF"}));
}

TEST_F(FakeEngineTest, TheNoticeNeedsARoundedAverageAbove500)
{
    struct Case {
        const char* perPage; // characters per page; -1: the extraction fails
        bool notice;
    };
    const Case cases[] = {
        {"500", false},       {"501", true},         {"500,501", false}, // 500.5 rounds to 500
        {"500,502", true},    {"1003,0", true},      // 501.5 rounds to 502
        {"1000,-1", false},   {"1004,-1", true},     // a failed page counts 0 and still divides
        {"0,0,0", false},
    };
    for (const Case& c : cases) {
        setenv("FAKE_PDF_TEXT", c.perPage, 1);
        const Outcome result = run();
        EXPECT_TRUE(result.ok) << c.perPage;
        // The threshold is on the average over all pages, 500.5 to 500 and 501.5 to 502 fitting
        // halves rounded to even.
        EXPECT_EQ(result.hasNotice(), c.notice) << c.perPage;
        if (c.notice) {
            ASSERT_GE(result.messages.size(), 3u);
            EXPECT_EQ(result.messages[1].MsgID, MSG_PAGECOUNT);
            // The notice is the third message, after the source name and the page count.
            EXPECT_EQ(result.messages[2].MsgData.toString(), QStringLiteral("Das PDF enthält bereits Text!"));
        }
    }
}

TEST_F(FakeEngineTest, ADocumentWithoutPagesIsAnError)
{
    setenv("FAKE_PDF_PAGES", "0", 1);
    const Outcome result = run();
    EXPECT_FALSE(result.ok);
    // Exactly three messages: the source name, a page count of 0, and the error line, with no
    // progress.
    ASSERT_EQ(result.messages.size(), 3u);
    EXPECT_EQ(result.messages[1].MsgID, MSG_PAGECOUNT);
    EXPECT_EQ(result.messages[1].MsgData.toInt(), 0);
    EXPECT_EQ(result.messages[2].MsgID, MSG_LOG);
    EXPECT_EQ(result.lastLog(), QStringLiteral("The PDF has no pages"));
}

TEST_F(FakeEngineTest, AnEngineReportEndsTheRenderWithItsTextAndKeepsEarlierPages)
{
    struct Case {
        const char* fail;
        QString log;
        size_t pages;
        int progressSent;
    };
    // The fake matches "ImportPDFFile=-1" as a whole and returns -1 without reporting, so the
    // renderer's own "Import Error" is the line. A failure rendering page 3 keeps 2 pages yet
    // sends 3 progress messages.
    const Case cases[] = {
        {"RenderPageToImage:3", "Fake failure in RenderPageToImage", 2, 3},
        {"EditPage:2", "Fake failure in EditPage", 1, 1},
        {"OpenImportFile", "Fake failure in OpenImportFile", 0, 0},
        {"ImportPDFFile=-1", "Import Error", 0, 0},
        {"CreateNewPDF", "Fake failure in CreateNewPDF", 0, 0},
    };
    // Four pages, so every scripted failing page lies inside the document.
    setenv("FAKE_PDF_PAGES", "4", 1);
    for (const Case& c : cases) {
        setenv("FAKE_PDF_FAIL", c.fail, 1);
        const Outcome result = run();
        EXPECT_FALSE(result.ok) << c.fail;
        EXPECT_EQ(result.lastLog(), c.log) << c.fail;
        EXPECT_EQ(result.messages.front().MsgData.toString(), kSource);
        EXPECT_EQ(result.pages.size(), c.pages) << c.fail;
        int progress = 0;
        for (const OmniMessage& m : result.messages)
            progress += m.MsgID == MSG_PROGRESS;
        EXPECT_EQ(progress, c.progressSent) << c.fail;
    }
}

TEST_F(FakeEngineTest, APageWhoseImageCannotFitIsRefusedBeforeTheEngineDrawsIt)
{
    // A square page whose colour image would need twice what is left, at
    // 300 dpi: in grey it needs two thirds of it, in black and white a twelfth.
    const double colourBytes = 2.0 * double(PageMemory::available().bufferRoom());
    const double side = std::ceil(std::sqrt(colourBytes / 3) * 72 / 300);
    setenv("FAKE_PDF_PAGES", "2", 1);
    setenv("FAKE_PDF_SIZE", (std::to_string(int(side)) + "x" + std::to_string(int(side))).c_str(), 1);
    struct Case {
        const char* depth;
        bool fits;
    };
    // An empty depth means no images, which renders in pixel format 2 like 24 bits, so that case
    // fails as well.
    for (const Case& c : {Case{"1", true}, Case{"8", true}, Case{"24", false}, Case{"", false}}) {
        SCOPED_TRACE(std::string("depth ") + c.depth);
        setenv("FAKE_PDF_IMAGES", (std::string(c.depth) + ";" + c.depth).c_str(), 1);
        // Removed so calls() sees only this run's lines.
        QFile::remove(m_log);
        const Outcome result = run();
        EXPECT_EQ(result.ok, c.fits) << result.lastLog().toStdString();
        if (c.fits)
            continue;
        EXPECT_TRUE(result.lastLog().startsWith(QStringLiteral("Not enough memory for page 1: its image needs ")))
            << result.lastLog().toStdString();
        // The refusal falls after ParseContent has measured page 1's images but before any
        // RenderPageToImage for it, and no page is kept.
        EXPECT_FALSE(calls("ParseContent 1").isEmpty()) << "the depth comes from the page's content";
        EXPECT_TRUE(calls("RenderPageToImage 1").isEmpty());
        EXPECT_TRUE(result.pages.empty());
    }
}

// A budget smaller than the document: the pages beyond it are held in page
// files, on a disk and on a tmpfs with room for them and their TIFF. Where
// the room ends is tested on a small tmpfs of its own (MemoryLimitTest).
TEST_F(FakeEngineTest, PagesBeyondTheBudgetAreHeldInPageFiles)
{
    const std::size_t budget = PageMemory::heapBudget();
    // These guards restore the global budget and TMPDIR even when an assertion returns early.
    struct RestoreBudget {
        std::size_t bytes;
        ~RestoreBudget() { PageMemory::setHeapBudget(bytes); }
    } restore{budget};
    const QByteArray tmpdir = qgetenv("TMPDIR");
    struct RestoreTmpdir {
        QByteArray value;
        ~RestoreTmpdir() { value.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", value); }
    } restoreTmpdir{tmpdir};

    setenv("FAKE_PDF_PAGES", "40", 1);
    setenv("FAKE_PDF_SIZE", "2x2", 1);
    // Room for pages 1 to 10 and half of page 11. Held pages take page
    // memory, so the measuring run's pages go before the budget is set.
    std::size_t room = 0;
    {
        const Outcome whole = run();
        ASSERT_TRUE(whole.ok) << whole.lastLog().toStdString();
        ASSERT_EQ(whole.pages.size(), 40u);
        // Room is the compressed size of pages 1 to 10 plus half of page 11, so page 11 onward
        // cannot stay within the budget.
        for (int i = 0; i < 10; ++i)
            room += whole.pages[i].compressed->size();
        room += whole.pages[10].compressed->size() / 2;
    }
    PageMemory::setHeapBudget(room);

    struct Case {
        QString base;
        bool memory;
    };
    // /dev/shm is expected to be memory-backed and /var/tmp not; a base that cannot be created
    // skips its case.
    for (const Case& c : {Case{QStringLiteral("/dev/shm"), true}, Case{QStringLiteral("/var/tmp"), false}}) {
        SCOPED_TRACE(c.base.toStdString());
        QTemporaryDir base(c.base + QStringLiteral("/held-pages-XXXXXX"));
        if (!base.isValid())
            continue;
        // TMPDIR points page files into that base; PageMemory::available() must agree whether it
        // is memory.
        qputenv("TMPDIR", QFile::encodeName(base.path()));
        ASSERT_EQ(PageMemory::available().diskIsMemory, c.memory);
        const Outcome result = run(kFake, 3);
        ASSERT_TRUE(result.ok) << result.lastLog().toStdString();
        ASSERT_EQ(result.pages.size(), 40u);
        // The first page lies within the budget and stays on the heap; the last lies beyond it and
        // is held in a page file.
        EXPECT_FALSE(PageMemory::isFileBacked(result.pages[0].compressed->data()));
        EXPECT_TRUE(PageMemory::isFileBacked(result.pages[39].compressed->data()));
    }
}

TEST_F(FakeEngineTest, AModuleWithoutAnEntryPointIsRefusedByItsName)
{
    const Outcome result = run(kIncomplete);
    EXPECT_FALSE(result.ok);
    // Two messages only: the source name and the binding error.
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.lastLog(), QStringLiteral("Error loading function: \"FreePDF\""));
    EXPECT_TRUE(calls(QString()).isEmpty()) << "nothing may run in a module that failed to bind";
}

// Pages that finish out of order still reach the task and the page list in
// page order, and a failure ends the document at its page whatever finished
// after it.
TEST_F(FakeEngineTest, PagesFinishingOutOfOrderAreReportedInPageOrder)
{
    struct Case {
        const char* what;
        const char* delay;
        const char* fail;
        std::vector<int> progress;
        size_t pages;
        QString failure;
    };
    // In the last case page 1 sleeps 150 ms while pages 2 to 4 finish and page 5 fails; progress
    // still runs 1 to 5 in order and 4 pages are kept.
    const Case cases[] = {
        {"slow first page", "1:150,4:60", "", {1, 2, 3, 4, 5, 6}, 6, {}},
        {"failure after a slow page", "1:150", "RenderPageToImage:2", {1, 2}, 1, "Fake failure in RenderPageToImage"},
        {"failure before a slow page", "3:150", "EditPage:2", {1}, 1, "Fake failure in EditPage"},
        {"later pages done first", "1:150", "RenderPageToImage:5", {1, 2, 3, 4, 5}, 4, "Fake failure in RenderPageToImage"},
    };
    setenv("FAKE_PDF_PAGES", "6", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("FAKE_PDF_DELAY", c.delay, 1);
        setenv("FAKE_PDF_FAIL", c.fail, 1);
        // Three render threads let later pages overtake the delayed one.
        const Outcome result = run(kFake, 3);
        // A run succeeds exactly when no failure is scripted.
        EXPECT_EQ(result.ok, *c.fail == 0);
        ASSERT_GE(result.messages.size(), 2u);
        EXPECT_EQ(result.messages[0].MsgData.toString(), kSource);
        EXPECT_EQ(result.messages[1].MsgID, MSG_PAGECOUNT);
        std::vector<int> progress;
        // From the third message on, only progress may come before the last message.
        for (size_t i = 2; i < result.messages.size(); ++i)
            if (result.messages[i].MsgID == MSG_PROGRESS)
                progress.push_back(result.messages[i].MsgData.toInt());
            else
                EXPECT_EQ(i, result.messages.size() - 1) << "the failure is the last message";
        EXPECT_EQ(progress, c.progress);
        if (!c.failure.isEmpty()) {
            EXPECT_EQ(result.messages.back().MsgID, MSG_LOG);
            EXPECT_EQ(result.lastLog(), c.failure);
        }
        ASSERT_EQ(result.pages.size(), c.pages);
        for (size_t i = 0; i < c.pages; ++i)
            EXPECT_EQ(result.pages[i].width, int(i) + 1) << "page list order";
    }
}
