// Pages built to keep a renderer busy for hours: they must end, either at the
// page time limit or when the task is terminated, with a log line that names
// the page.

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

    // Renders on a thread of its own; past the bound the task is terminated,
    // so a failing test still ends.
    Outcome render(const QString& source, quint32 pageTimeLimitMs, std::chrono::milliseconds terminateAfter = {})
    {
        RecordingTask recorder;
        TPDFToTiff renderer(kEngine);
        renderer.task = &recorder.task();
        if (pageTimeLimitMs)
            renderer.setPageTimeLimitForTest(pageTimeLimitMs);
        auto done = std::async(std::launch::async, [&] { return renderer.PDFRenderFromFile(source); });
        if (terminateAfter.count() && done.wait_for(terminateAfter) == std::future_status::timeout)
            recorder.terminate();
        const bool ended = done.wait_for(kGenerousBound) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the render did not end";
        if (!ended)
            recorder.terminate();
        Outcome out;
        out.ok = done.get();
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
};

const HostileCase kHostileCases[] = {
    {"tiny-step tiling pattern", tinyStepPattern},
    {"huge content stream", hugeContentStream},
};

TEST_F(HostilePdfTest, APageBeyondTheTimeLimitIsAbandonedByNumberAndEndsTheDocument)
{
    for (const HostileCase& c : kHostileCases) {
        const Outcome result = render(write(c.page), 1000);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.lastLog, QStringLiteral("Page 2 took longer than 1 s and was abandoned")) << c.name;
        EXPECT_EQ(result.pages, 1u) << c.name;
    }
}

TEST_F(HostilePdfTest, TerminatingTheTaskStopsAPageThatWouldRunForHours)
{
    for (const HostileCase& c : kHostileCases) {
        // The full time limit: only the termination can end the page early.
        const Outcome result = render(write(c.page), 0, std::chrono::milliseconds(1500));
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.lastLog, QStringLiteral("Page 2: cancelled")) << c.name;
    }
}

} // namespace
