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

#include <sched.h>

#include "platform/Exception.h"

namespace papyra::renderer {

namespace {

// The state the threads share with the calling thread.
struct Schedule {
    std::mutex mutex;
    std::condition_variable pageAllowed;
    std::condition_variable pageDone;
    int count = 0;
    int window = 1;
    int nextToStart = 1;
    int nextToDeliver = 1;
    bool stopped = false;
    std::map<int, PageOutcome> done;

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        pageAllowed.notify_all();
    }

    // Under the lock: the next page this thread may take, or 0 for none.
    int takePage(std::unique_lock<std::mutex>& lock)
    {
        pageAllowed.wait(lock, [this] { return stopped || nextToStart > count || nextToStart < nextToDeliver + window; });
        if (stopped || nextToStart > count)
            return 0;
        return nextToStart++;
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

void runThread(Schedule& schedule, const OrderedPagePool::JobFactory& makeJob)
{
    std::unique_ptr<PageJob> job;
    try {
        job = makeJob();
    } catch (const std::bad_alloc&) {
    }
    for (;;) {
        int page = 0;
        {
            std::unique_lock lock(schedule.mutex);
            page = schedule.takePage(lock);
        }
        if (page == 0)
            break;
        PageOutcome outcome = runGuarded(job.get(), page);
        {
            std::lock_guard lock(schedule.mutex);
            schedule.done.emplace(page, std::move(outcome));
        }
        schedule.pageDone.notify_one();
    }
}

} // namespace

OrderedPagePool::OrderedPagePool(int threads, int window)
    : m_threads(std::max(1, threads))
    , m_window(std::max(1, window))
{
}

int OrderedPagePool::availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void OrderedPagePool::run(int count, const JobFactory& makeJob, const Deliver& deliver)
{
    if (count <= 0)
        return;
    Schedule schedule;
    schedule.count = count;
    schedule.window = m_window;
    std::vector<std::jthread> threads;
    // Declared after the threads, so it runs first on every way out,
    // a throwing deliver included, and the threads can be joined.
    struct StopOnExit {
        Schedule& schedule;
        ~StopOnExit() { schedule.stop(); }
    } stopOnExit{schedule};
    const int threadCount = std::min({m_threads, m_window, count});
    for (int t = 0; t < threadCount; ++t) {
        try {
            threads.emplace_back([&schedule, &makeJob] { runThread(schedule, makeJob); });
        } catch (const std::system_error& e) {
            // Fewer threads only make the pages slower; none makes no pages.
            if (threads.empty())
                throw platform::Exception(QStringLiteral("Cannot start a render thread: %1").arg(QString::fromLocal8Bit(e.what())));
            break;
        }
    }

    for (int page = 1; page <= count; ++page) {
        PageOutcome outcome;
        {
            std::unique_lock lock(schedule.mutex);
            schedule.pageDone.wait(lock, [&] { return schedule.done.count(page) != 0; });
            auto it = schedule.done.find(page);
            outcome = std::move(it->second);
            schedule.done.erase(it);
            schedule.nextToDeliver = page + 1;
        }
        schedule.pageAllowed.notify_all();
        if (!deliver(page, outcome))
            break;
    }
}

} // namespace papyra::renderer
