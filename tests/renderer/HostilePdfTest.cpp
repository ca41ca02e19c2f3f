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
    // A small normal first page, then the hostile one.
    QString write(TestPage (*hostile)(TestPdf&))
    {
        TestPdf pdf;
        TestPage first;
        first.width = first.height = 100;
        pdf.pages.push_back(first);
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
    // so a failing test still ends. With stopAtPage, the task is terminated
    // once that page is being worked on: after the page count for page 1,
    // after the progress of the page before it otherwise. took counts from
    // the start, or from the termination.
    Outcome render(const QString& source, quint32 pageTimeLimitMs, int stopAtPage = 0)
    {
        RecordingTask recorder;
        TPDFToTiff renderer(kEngine);
        renderer.task = &recorder.task();
        if (pageTimeLimitMs)
            renderer.setPageTimeLimitForTest(pageTimeLimitMs);
        auto start = std::chrono::steady_clock::now();
        auto done = std::async(std::launch::async, [&] {
            const bool ok = renderer.PDFRenderFromFile(source);
            return std::make_pair(ok, std::chrono::steady_clock::now());
        });
        if (stopAtPage > 0) {
            const bool reached = stopAtPage == 1 ? recorder.waitForMessage(MSG_PAGECOUNT, 2, kGenerousBound)
                                                 : recorder.waitForMessage(MSG_PROGRESS, stopAtPage - 1, kGenerousBound);
            EXPECT_TRUE(reached) << "page " << stopAtPage << " was never reached";
            // Well inside the page's library call.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            start = std::chrono::steady_clock::now();
            recorder.terminate();
        }
        const bool ended = done.wait_for(kGenerousBound) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the render did not end";
        if (!ended)
            recorder.terminate();
        Outcome out;
        const auto [ok, end] = done.get();
        out.ok = ok;
        out.took = std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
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
    const std::chrono::milliseconds limit{2000};
    for (const HostileCase& c : kHostileCases) {
        const Outcome result = render(write(c.page), static_cast<quint32>(limit.count()));
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.lastLog, QStringLiteral("Page %1 took longer than 2 s and was abandoned").arg(c.stuckPage)) << c.name;
        EXPECT_EQ(result.pages, size_t(c.stuckPage - 1)) << c.name;
        EXPECT_LT(result.took, limit + kAtMostLater) << c.name;
        expectNextDocumentRenders(c.name);
    }
}

TEST_F(HostilePdfTest, TerminatingTheTaskStopsAPageThatWouldRunForHours)
{
    for (const HostileCase& c : kHostileCases) {
        // The full time limit: only the termination can end the page early.
        const Outcome result = render(write(c.page), 0, c.stuckPage);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.lastLog, QStringLiteral("Page %1: cancelled").arg(c.stuckPage)) << c.name;
        EXPECT_LT(result.took, kAtMostLater) << c.name;
        expectNextDocumentRenders(c.name);
    }
}

} // namespace
