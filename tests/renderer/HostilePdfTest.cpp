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

#include "HostilePages.h"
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
