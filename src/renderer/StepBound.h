#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <QString>

namespace papyra::renderer {

// The flag through which every engine instance of one document is told to
// stop, read by the engine's abort procedure. Shared with the threads that
// hold the instances, so one that outlives the document still reads it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// How often a waiting thread looks at the task's stop.
constexpr std::chrono::milliseconds kStopPollInterval{50};

// How long the task waits for one engine step (opening the document, one
// page's text, one page's render, the document information) before it gives
// the step up with its thread: the page time limit and a short grace, within
// which the engine's own check at the limit reports first. A stop of the task
// gives the step up at once.
struct StepBound {
    using Clock = std::chrono::steady_clock;

    // Zero: no limit.
    std::chrono::milliseconds limit{0};
    // Polled on the waiting thread; true when the task has been stopped.
    std::function<bool()> stopRequested;
    // Raised when a step is given up, so the engine stops at its next check
    // if it ever reaches one.
    StopFlag stop = std::make_shared<std::atomic<bool>>(false);

    // The step's deadline if it started at `start`; Clock::time_point::max() without a limit.
    Clock::time_point deadline(Clock::time_point start) const;
    bool stopNow() const { return stopRequested && stopRequested(); }
    enum class Wait { Done, Stopped, TimedOut };
    // Waits on changed, with lock held, until done() holds, the task is
    // stopped or deadline() has passed; returns with lock held. The stop is
    // looked at without the lock, every kStopPollInterval.
    template <class Done, class Deadline>
    Wait waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Done done, Deadline deadline) const
    {
        for (;;) {
            if (done())
                return Wait::Done;
            lock.unlock();
            const bool stopped = stopNow();
            lock.lock();
            if (stopped)
                return Wait::Stopped;
            const Clock::time_point until = deadline();
            if (Clock::now() >= until)
                return Wait::TimedOut;
            changed.wait_until(lock, std::min(until, Clock::now() + kStopPollInterval));
        }
    }

    // "<subject> took longer than 60 s and was abandoned"
    QString timedOutText(const QString& subject) const;
    // "<subject>: cancelled"
    static QString cancelledText(const QString& subject);
};

// How long the end of a document waits for an engine thread to put its
// instance away before it leaves one still inside a call to itself.
constexpr std::chrono::milliseconds kFinishGrace{500};

// "Page 7": the subject of a page's steps in the lines above.
QString pageSubject(int page);

} // namespace papyra::renderer
