// Pages built to keep a renderer busy for hours: they must end, either at the
// page time limit or when the task is terminated, with a log line that names
// the page, and the next document must render. Some keep the library busy
// where it never asks whether to stop: those pages are given up, and their
// threads left to finish on their own.

#include <chrono>
#include <future>
#include <thread>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingTask.h"
#include "TestPdf.h"
#include "renderer/ConverterTaskMsg.h"
#include "renderer/TPDFToTiff.h"

using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

const QString kEngine = QStringLiteral(PAPYRA_APP_DIR "/dynapdf.so");
// Only there to fail instead of hanging; the pages end within seconds.
constexpr auto kGenerousBound = std::chrono::seconds(120);

// A tiling pattern whose cell repeats every thousandth of a point, filling
// the whole page: hundreds of billions of cells.
TestPage tinyStepPattern(TestPdf& pdf)
{
    const std::string cell = "0 0 0.001 0.001 re f";
    pdf.extraObjects.push_back("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 0.001 0.001] /XStep 0.001 /YStep 0.001 "
                               "/Resources << >> /Length "
                               + std::to_string(cell.size()) + " >>\nstream\n" + cell + "\nendstream");
    TestPage page;
    page.extraResources = "/Pattern << /P1 1000 0 R >>";
    page.extraContent = "/Pattern cs /P1 scn 0 0 595 842 re f\n";
    return page;
}

// Form fields 40 levels deep, each listing the next level twice as its
// children, with a widget on the page: poppler builds the field tree as a
// tree of 2^40 fields without asking whether to stop, when it first shows
// any page of the document.
TestPage sharedFieldChildren(TestPdf& pdf)
{
    constexpr int kLevels = 40;
    auto ref = [](int level) { return std::to_string(1000 + level) + " 0 R"; };
    for (int level = 0; level < kLevels; ++level) {
        const std::string parent = level > 0 ? " /Parent " + ref(level - 1) : "";
        pdf.extraObjects.push_back("<< /T (f" + std::to_string(level) + ") /FT /Tx" + parent + " /Kids [" + ref(level + 1) + " "
                                   + ref(level + 1) + "] >>");
    }
    pdf.extraObjects.push_back("<< /Type /Annot /Subtype /Widget /Parent " + ref(kLevels - 1) + " /Rect [10 10 100 30] >>");
    pdf.extraCatalogKeys = "/AcroForm << /Fields [" + ref(0) + "] >>";
    TestPage page;
    page.extraPageKeys = "/Annots [" + ref(kLevels) + "]";
    return page;
}

std::string bigEndian32(quint32 value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A JBIG2 segment header: number, type, no referred-to segments, page 1, data length.
std::string jbig2Segment(quint32 number, char type, const std::string& data)
{
    return bigEndian32(number) + type + '\0' + '\1' + bigEndian32(static_cast<quint32>(data.size())) + data;
}

// An image of 100 x 100 pixels whose JBIG2 data declares one generic region
// of 100000 x 100000: poppler decodes all 10^10 pixels, arithmetic-coded one
// by one, without asking whether to stop.
TestPage enormousJbig2Region(TestPdf& pdf)
{
    const std::string zero = bigEndian32(0);
    // Page information: width, height, resolutions, flags, striping.
    const std::string pageInfo = bigEndian32(100) + bigEndian32(100) + zero + zero + std::string(3, '\0');
    // Region: width, height, x, y, combination; generic flags (template 0,
    // arithmetic, no typical prediction); the four adaptive pixels; data.
    const std::string region = bigEndian32(100000) + bigEndian32(100000) + zero + zero + '\0' + '\0'
        + std::string("\x03\xFF\xFD\xFF\x02\xFE\xFE\xFE", 8) + std::string(16, '\0');
    const std::string data = jbig2Segment(0, 48, pageInfo) + jbig2Segment(1, 38, region);
    pdf.extraObjects.push_back("<< /Type /XObject /Subtype /Image /Width 100 /Height 100 /ImageMask true /Filter /JBIG2Decode /Length "
                               + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    TestPage page;
    page.extraResources = "/XObject << /J 1000 0 R >>";
    page.extraContent = "q 595 0 0 842 0 0 cm /J Do Q\n";
    return page;
}

// Megabytes of whole-page fills: each costs milliseconds at 300 dpi.
TestPage hugeContentStream(TestPdf&)
{
    TestPage page;
    std::string fill = "0 0 595 842 re f\n";
    page.extraContent.reserve(fill.size() * 200000);
    for (int i = 0; i < 200000; ++i)
        page.extraContent += fill;
    return page;
}

struct Outcome {
    bool ok = false;
    QString lastLog;
    size_t pages = 0;
    std::chrono::milliseconds took{0};
};

class HostilePdfTest : public ::testing::Test {
protected:
    // A normal first page, then the hostile one.
    QString write(TestPage (*hostile)(TestPdf&))
    {
        TestPdf pdf;
        pdf.pages.push_back(TestPage{});
        pdf.pages.push_back(hostile(pdf));
        const QString path = m_dir.filePath(QStringLiteral("hostile.pdf"));
        pdf.save(path);
        return path;
    }

    // The next document after a hostile one, whose page may still keep a
    // thread busy: it renders as any other.
    void expectNextDocumentRenders(const char* after)
    {
        TestPdf pdf;
        TestPage page;
        page.lines = {"Rechnung 4711"};
        pdf.pages = {page, page};
        const QString path = m_dir.filePath(QStringLiteral("next.pdf"));
        pdf.save(path);
        const Outcome next = render(path, 0);
        EXPECT_TRUE(next.ok) << after << ": " << next.lastLog.toStdString();
        EXPECT_EQ(next.pages, 2u) << after;
    }

    // Renders on a thread of its own; past the bound the task is terminated,
    // so a failing test still ends.
    Outcome render(const QString& source, quint32 pageTimeLimitMs, std::chrono::milliseconds terminateAfter = {})
    {
        RecordingTask recorder;
        TPDFToTiff renderer(kEngine);
        renderer.task = &recorder.task();
        if (pageTimeLimitMs)
            renderer.setPageTimeLimitForTest(pageTimeLimitMs);
        const auto start = std::chrono::steady_clock::now();
        auto done = std::async(std::launch::async, [&] {
            const bool ok = renderer.PDFRenderFromFile(source);
            return std::make_pair(ok, std::chrono::steady_clock::now() - start);
        });
        if (terminateAfter.count() && done.wait_for(terminateAfter) == std::future_status::timeout)
            recorder.terminate();
        const bool ended = done.wait_for(kGenerousBound) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the render did not end";
        if (!ended)
            recorder.terminate();
        Outcome out;
        const auto [ok, took] = done.get();
        out.ok = ok;
        out.took = std::chrono::duration_cast<std::chrono::milliseconds>(took);
        const auto messages = recorder.messages();
        out.lastLog = messages.empty() ? QString() : messages.back().MsgData.toString();
        out.pages = renderer.pages().size();
        return out;
    }

    QTemporaryDir m_dir;
};

struct HostileCase {
    const char* name;
    TestPage (*page)(TestPdf&);
    // The page the document ends at; the hostile page is page 2.
    int stuckPage;
};

const HostileCase kHostileCases[] = {
    {"tiny-step tiling pattern", tinyStepPattern, 2},
    {"huge content stream", hugeContentStream, 2},
    {"form fields sharing their children", sharedFieldChildren, 1},
    {"enormous JBIG2 region", enormousJbig2Region, 2},
};

// However long the library keeps a page, the document has ended this soon
// after the limit or the stop.
constexpr std::chrono::milliseconds kAtMostLater{2000};

TEST_F(HostilePdfTest, APageBeyondTheTimeLimitIsAbandonedByNumberAndEndsTheDocument)
{
    const std::chrono::milliseconds limit{1000};
    for (const HostileCase& c : kHostileCases) {
        const Outcome result = render(write(c.page), static_cast<quint32>(limit.count()));
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.lastLog, QStringLiteral("Page %1 took longer than 1 s and was abandoned").arg(c.stuckPage)) << c.name;
        EXPECT_EQ(result.pages, size_t(c.stuckPage - 1)) << c.name;
        EXPECT_LT(result.took, limit + kAtMostLater) << c.name;
        expectNextDocumentRenders(c.name);
    }
}

TEST_F(HostilePdfTest, TerminatingTheTaskStopsAPageThatWouldRunForHours)
{
    const std::chrono::milliseconds stopAfter{1500};
    for (const HostileCase& c : kHostileCases) {
        // The full time limit: only the termination can end the page early.
        const Outcome result = render(write(c.page), 0, stopAfter);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.lastLog, QStringLiteral("Page %1: cancelled").arg(c.stuckPage)) << c.name;
        EXPECT_LT(result.took, stopAfter + kAtMostLater) << c.name;
        expectNextDocumentRenders(c.name);
    }
}

} // namespace
