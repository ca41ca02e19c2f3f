// The page pool on its own: order of hand-back, the bound on pages in
// flight, stopping at a failure, each job living on one thread, and never
// waiting on a page that does not come back.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "renderer/DetachedThread.h"
#include "renderer/OrderedPagePool.h"

using namespace papyra::renderer;

namespace {

using namespace std::chrono_literals;

// A job whose pages finish when the test says so, like a library call that
// never asks whether to stop; or, when the pages heed the stop flag, also
// once the pool raises it.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> started;
    std::set<int> released;
    // The most pages started beyond the one being handed back.
    int maxAhead = 0;
    std::set<std::thread::id> jobThreads;
    bool jobOnOtherThread = false;
    std::map<int, pid_t> pageThreads;
    StopFlag stop;

    void start(int page)
    {
        std::unique_lock lock(mutex);
        started.insert(page);
        pageThreads[page] = gettid();
        changed.notify_all();
        while (released.count(page) == 0 && !(stop && stop->load()))
            changed.wait_for(lock, 5ms);
    }
    void release(int page)
    {
        std::lock_guard lock(mutex);
        released.insert(page);
        changed.notify_all();
    }
    void releaseAll(int count)
    {
        for (int page = 1; page <= count; ++page)
            release(page);
    }
    bool waitStarted(int page)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return started.count(page) != 0; });
    }
    void delivered(int page)
    {
        std::lock_guard lock(mutex);
        maxAhead = std::max(maxAhead, *started.rbegin() - page);
    }
    bool hasStarted(int page)
    {
        std::lock_guard lock(mutex);
        return started.count(page) != 0;
    }
};

class ScriptedJob : public PageJob {
public:
    explicit ScriptedJob(Script& script)
        : m_script(script)
        , m_thread(std::this_thread::get_id())
    {
        std::lock_guard lock(script.mutex);
        script.jobThreads.insert(m_thread);
    }
    ~ScriptedJob() override { check(); }
    PageOutcome run(int page) override
    {
        check();
        m_script.start(page);
        PageOutcome outcome;
        outcome.parsed = true;
        outcome.page.width = page;
        outcome.failed = page == failAt;
        return outcome;
    }
    static inline int failAt = 0;

private:
    void check()
    {
        if (std::this_thread::get_id() != m_thread)
            m_script.jobOnOtherThread = true;
    }
    Script& m_script;
    std::thread::id m_thread;
};

struct PoolRun {
    std::vector<int> order;
    std::vector<int> widths;
    QString lastFailure;
};

PoolRun runPool(Script& script, int threads, int window, int count, const std::function<void()>& drive, const StepBound& bound = {})
{
    PoolRun run;
    std::thread driver(drive);
    OrderedPagePool(threads, window)
        .run(
            count, [&] { return std::make_unique<ScriptedJob>(script); },
            [&](int page, PageOutcome& outcome) {
                run.order.push_back(page);
                run.widths.push_back(outcome.page.width);
                run.lastFailure = outcome.failure;
                script.delivered(page);
                return !outcome.failed;
            },
            bound);
    driver.join();
    return run;
}

bool waitForNoAbandonedThread()
{
    for (int i = 0; i < 500 && DetachedThread::abandonedRunning() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    return DetachedThread::abandonedRunning() == 0;
}

} // namespace

TEST(OrderedPagePool, HandsPagesBackInOrderWhenTheyFinishInReverse)
{
    Script script;
    ScriptedJob::failAt = 0;
    const PoolRun run = runPool(script, 4, 4, 4, [&] {
        for (int page = 1; page <= 4; ++page)
            ASSERT_TRUE(script.waitStarted(page));
        for (int page = 4; page >= 1; --page) {
            script.release(page);
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(run.order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(run.widths, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(script.jobThreads.size(), 4u);
    EXPECT_FALSE(script.jobOnOtherThread) << "a job is made, used and destroyed on its own thread";
}

// With page 1 held, the other threads run on only until the window is full.
TEST(OrderedPagePool, APageStartsOnlyWithinTheWindowOfTheFirstNotHandedBack)
{
    Script script;
    ScriptedJob::failAt = 0;
    const int window = 5;
    const PoolRun run = runPool(script, 3, window, 12, [&] {
        for (int page = 2; page <= window; ++page) {
            ASSERT_TRUE(script.waitStarted(page));
            script.release(page);
        }
        // A pool without the bound would start page 6 on a free thread now.
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(script.hasStarted(window + 1));
        script.releaseAll(12);
    });
    EXPECT_EQ(run.order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_LE(script.maxAhead, window);
}

TEST(OrderedPagePool, AFailedPageIsTheLastHandedBackAndStopsTheRest)
{
    Script script;
    ScriptedJob::failAt = 3;
    const PoolRun run = runPool(script, 2, 4, 20, [&] { script.releaseAll(20); });
    EXPECT_EQ(run.order, (std::vector<int>{1, 2, 3}));
    EXPECT_LE(*script.started.rbegin(), 3 + 4) << "no page starts beyond the window of the failed page";
    EXPECT_FALSE(script.jobOnOtherThread);
}

TEST(OrderedPagePool, MoreThreadsThanPagesRunEachPageOnce)
{
    Script script;
    ScriptedJob::failAt = 0;
    const PoolRun run = runPool(script, 8, 16, 2, [&] { script.releaseAll(2); });
    EXPECT_EQ(run.order, (std::vector<int>{1, 2}));
    EXPECT_LE(script.jobThreads.size(), 2u);
}

// Page 2 never comes back by itself: the run ends at its limit without it,
// and its thread goes on alone, at the lowest priority, until it ends.
TEST(OrderedPagePool, APageNotBackWithinItsLimitIsGivenUpAndItsThreadLeftToItself)
{
    Script script;
    ScriptedJob::failAt = 0;
    StepBound bound;
    bound.limit = 200ms;
    const PoolRun run = runPool(
        script, 2, 4, 6,
        [&] {
            script.release(1);
            for (int page = 3; page <= 6; ++page)
                script.release(page);
        },
        bound);
    EXPECT_EQ(run.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(run.lastFailure, QStringLiteral("Page 2 took longer than 0.2 s and was abandoned"));
    EXPECT_TRUE(bound.stop->load());
    EXPECT_FALSE(script.hasStarted(2 + 4)) << "nothing starts after the page given up";
    EXPECT_EQ(DetachedThread::abandonedRunning(), 1) << "only the thread inside page 2";
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(script.pageThreads[2])), 19);

    script.release(2);
    EXPECT_TRUE(waitForNoAbandonedThread());
}

struct StopCase {
    const char* name;
    // The failed page ends the run while the next page is still running.
    int failAt;
    bool stopTask;
};

// After a stop, or a failure on an earlier page, the run ends at once: the
// pages still running are told to stop, and one that does not listen is
// left running on its own.
TEST(OrderedPagePool, AStopOrAnEarlierFailureEndsTheRunWithoutWaitingForRunningPages)
{
    const StopCase cases[] = {{"task stopped", 0, true}, {"page 1 failed", 1, false}};
    for (const StopCase& c : cases) {
        for (const bool pagesHeedTheStop : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (pagesHeedTheStop ? ", pages stop" : ", pages run on"));
            Script script;
            ScriptedJob::failAt = c.failAt;
            std::atomic<bool> taskStopped{false};
            StepBound bound;
            bound.stopRequested = [&] { return taskStopped.load(); };
            if (pagesHeedTheStop)
                script.stop = bound.stop;
            const PoolRun run = runPool(script, 2, 2, 4,
                                        [&] {
                                            ASSERT_TRUE(script.waitStarted(2));
                                            if (c.stopTask)
                                                taskStopped = true;
                                            else
                                                script.release(1);
                                        },
                                        bound);
            EXPECT_EQ(run.order, std::vector<int>{1});
            EXPECT_EQ(run.lastFailure, c.stopTask ? QStringLiteral("Page 1: cancelled") : QString());
            EXPECT_TRUE(bound.stop->load());
            EXPECT_EQ(DetachedThread::abandonedRunning(), pagesHeedTheStop ? 0 : (c.stopTask ? 2 : 1));
            script.releaseAll(4);
            EXPECT_TRUE(waitForNoAbandonedThread());
        }
    }
}
