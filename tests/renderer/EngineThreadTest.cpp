// The document's engine thread: a step's result and failure come back to the
// caller; a step that is not back by its deadline, or after a stop, is given
// up with a line naming it, and its thread left to itself unless the stop
// flag ends the step at once.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "renderer/DetachedThread.h"
#include "renderer/EngineThread.h"

using namespace papyra::renderer;
using papyra::platform::Exception;

namespace {

using namespace std::chrono_literals;

const QString kFake = QStringLiteral(FAKE_DYNAPDF_DIR "/dynapdf.so");

bool waitForNoAbandonedThread()
{
    for (int i = 0; i < 500 && DetachedThread::abandonedRunning() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    return DetachedThread::abandonedRunning() == 0;
}

QString failureOf(EngineThread& engine, const EngineThread::Step& step, const StepBound& bound)
{
    try {
        engine.run(QStringLiteral("Opening the document"), step, bound);
    } catch (const Exception& e) {
        return e.message();
    }
    return {};
}

struct GiveUpCase {
    const char* name;
    bool stopTask;
    // The step returns once the stop flag is raised, as the engine does at
    // its checks; otherwise only when the test lets it.
    bool stepHeedsTheStop;
    const char* line;
    int abandoned;
};

} // namespace

TEST(EngineThread, AStepsResultAndFailureReachTheCaller)
{
    EngineThread engine(kFake);
    auto pages = std::make_shared<int>(0);
    engine.run(QStringLiteral("Opening the document"), [pages](papyra::renderer::TPDF&) { *pages = 3; }, StepBound{});
    EXPECT_EQ(*pages, 3);
    EXPECT_EQ(failureOf(engine, [](papyra::renderer::TPDF&) { throw Exception(QStringLiteral("PDF load Error")); }, StepBound{}),
              QStringLiteral("PDF load Error"));
}

TEST(EngineThread, AStepNotBackByItsDeadlineOrAfterAStopIsGivenUp)
{
    const GiveUpCase cases[] = {
        {"past the limit, step stuck", false, false, "Opening the document took longer than 0.2 s and was abandoned", 1},
        {"stopped, step stuck", true, false, "Opening the document: cancelled", 1},
        {"stopped, step heeds the stop", true, true, "Opening the document: cancelled", 0},
    };
    for (const GiveUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto release = std::make_shared<std::atomic<bool>>(false);
        StepBound bound;
        bound.limit = c.stopTask ? 0ms : 200ms;
        bound.stopRequested = [&] { return c.stopTask; };
        const StopFlag stop = bound.stop;
        const bool heeds = c.stepHeedsTheStop;
        {
            EngineThread engine(kFake);
            EXPECT_EQ(failureOf(engine,
                                [release, stop, heeds](papyra::renderer::TPDF&) {
                                    while (!release->load() && !(heeds && stop->load()))
                                        std::this_thread::sleep_for(5ms);
                                },
                                bound),
                      QString::fromLatin1(c.line));
        }
        EXPECT_TRUE(stop->load());
        EXPECT_EQ(DetachedThread::abandonedRunning(), c.abandoned);
        release->store(true);
        EXPECT_TRUE(waitForNoAbandonedThread());
    }
}
