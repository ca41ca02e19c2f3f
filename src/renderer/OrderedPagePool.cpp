#include "renderer/OrderedPagePool.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "renderer/DetachedThread.h"

namespace papyra::renderer {

namespace {

using Clock = StepBound::Clock;

// The state the threads share with the calling thread; a thread that is
// abandoned keeps it alive.
struct Schedule {
    std::mutex mutex;
    std::condition_variable pageAllowed;
    std::condition_variable pageDone;
    OrderedPagePool::JobFactory makeJob;
    int count = 0;
    int window = 1;
    int nextToStart = 1;
    int nextToDeliver = 1;
    bool stopped = false;
    std::map<int, PageOutcome> done;
    // When each page still running started.
    std::map<int, Clock::time_point> running;

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopped = true;
            done.clear();
        }
        pageAllowed.notify_all();
    }

    // Under the lock: the next page this thread may take, or 0 for none.
    int takePage(std::unique_lock<std::mutex>& lock)
    {
        pageAllowed.wait(lock, [this] { return stopped || nextToStart > count || nextToStart < nextToDeliver + window; });
        if (stopped || nextToStart > count)
            return 0;
        running.emplace(nextToStart, Clock::now());
        return nextToStart++;
    }

    // Only now may the window move on: a page that ends the run starts none.
    void handedBack(int page)
    {
        {
            std::lock_guard lock(mutex);
            nextToDeliver = page + 1;
        }
        pageAllowed.notify_all();
    }

    // After a stop nobody takes the outcome any more: it goes at once.
    void finishPage(int page, PageOutcome outcome)
    {
        {
            std::lock_guard lock(mutex);
            running.erase(page);
            if (!stopped)
                done.emplace(page, std::move(outcome));
        }
        pageDone.notify_one();
    }
};

PageOutcome failedPage(const QString& text)
{
    PageOutcome outcome;
    outcome.failed = true;
    outcome.failure = text;
    return outcome;
}

// A job reports its own failures; this only keeps an escaped exception from
// ending the process.
PageOutcome runGuarded(PageJob* job, int page)
{
    try {
        return job ? job->run(page) : failedPage(QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        return failedPage(QString::fromLocal8Bit(e.what()));
    }
}

void runThread(const std::shared_ptr<Schedule>& schedule)
{
    std::unique_ptr<PageJob> job;
    try {
        job = schedule->makeJob();
    } catch (const std::bad_alloc&) {
    }
    for (;;) {
        int page = 0;
        {
            std::unique_lock lock(schedule->mutex);
            page = schedule->takePage(lock);
        }
        if (page == 0)
            break;
        schedule->finishPage(page, runGuarded(job.get(), page));
    }
}

struct WaitedPage {
    PageOutcome outcome;
    // The page did not come back: the run ends with it.
    bool givenUp = false;
};

WaitedPage pageGivenUp(const QString& text)
{
    return {failedPage(text), true};
}

// The outcome of `page` once it is back, or a failed one when the bound
// gives it up first.
WaitedPage waitForPage(Schedule& schedule, int page, const StepBound& bound)
{
    std::unique_lock lock(schedule.mutex);
    // A page not yet started has no deadline: it waits for a thread.
    const auto deadline = [&] {
        const auto started = schedule.running.find(page);
        return started == schedule.running.end() ? Clock::time_point::max() : bound.deadline(started->second);
    };
    switch (bound.waitFor(lock, schedule.pageDone, [&] { return schedule.done.count(page) != 0; }, deadline)) {
    case StepBound::Wait::Stopped:
        return pageGivenUp(StepBound::cancelledText(pageSubject(page)));
    case StepBound::Wait::TimedOut:
        return pageGivenUp(bound.timedOutText(pageSubject(page)));
    case StepBound::Wait::Done:
        break;
    }
    const auto it = schedule.done.find(page);
    PageOutcome outcome = std::move(it->second);
    schedule.done.erase(it);
    return {std::move(outcome), false};
}

// Ends a run on every way out, a throwing deliver included: no page starts
// any more, the pages still running are told to stop, and the threads get a
// moment to end before those that have not are abandoned.
struct FinishRun {
    Schedule& schedule;
    const StepBound& bound;
    std::vector<DetachedThread>& threads;

    ~FinishRun()
    {
        schedule.stop();
        bound.stop->store(true);
        const Clock::time_point deadline = Clock::now() + kFinishGrace;
        for (const DetachedThread& thread : threads)
            thread.waitFinished(deadline);
    }
};

} // namespace

OrderedPagePool::OrderedPagePool(int threads, int window)
    : m_threads(std::max(1, threads))
    , m_window(std::max(1, window))
{
}

void OrderedPagePool::run(int count, const JobFactory& makeJob, const Deliver& deliver, const StepBound& bound)
{
    if (count <= 0)
        return;
    auto schedule = std::make_shared<Schedule>();
    schedule->makeJob = makeJob;
    schedule->count = count;
    schedule->window = m_window;
    // Destroyed after finish has run: the threads still running are abandoned.
    std::vector<DetachedThread> threads;
    const FinishRun finish{*schedule, bound, threads};
    const int threadCount = std::min({m_threads, m_window, count});
    threads.reserve(static_cast<size_t>(threadCount));
    for (int t = 0; t < threadCount; ++t) {
        try {
            threads.emplace_back([schedule] { runThread(schedule); });
        } catch (const std::system_error& e) {
            // Fewer threads only make the pages slower; none makes no pages.
            if (threads.empty())
                throw platform::Exception(QStringLiteral("Cannot start a render thread: %1").arg(QString::fromLocal8Bit(e.what())));
            break;
        }
    }

    for (int page = 1; page <= count; ++page) {
        WaitedPage waited = waitForPage(*schedule, page, bound);
        if (!deliver(page, waited.outcome) || waited.givenUp)
            break;
        schedule->handedBack(page);
    }
}

} // namespace papyra::renderer
