/*
 * Runs every engine step on one DetachedThread that shares a State with this object. run() posts a
 * step with stepPending; serve() takes it, runs it against a TPDF it creates on the first step,
 * and answers with stepDone and any exception. The caller waits under a StepBound. On a stop or a
 * timeout, giveUp() raises the stop flag, sets closing and abandons the thread unless it ends
 * within kFinishGrace. After that, run() refuses every step.
 */
#include "renderer/EngineThread.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/Exception.h"
#include "renderer/TPDF.h"

namespace papyra::renderer {

using Clock = StepBound::Clock;

// Held by shared_ptr on both sides, so an abandoned thread keeps it alive after the EngineThread
// is gone.
struct EngineThread::State {
    explicit State(const QString& path) : libraryPath(path) {}

    std::mutex mutex;
    std::condition_variable changed;
    QString libraryPath;
    Step step;
    bool stepPending = false;
    bool stepDone = false;
    std::exception_ptr error;
    bool closing = false;
};

namespace {

void freeEngine(TPDF& pdf)
{
    try {
        pdf.FreePDF();
    } catch (const platform::Exception&) {
        // The document is done with; a report while discarding changes nothing.
    }
}

} // namespace

void EngineThread::serve(const std::shared_ptr<State>& state)
{
    std::unique_ptr<TPDF> pdf;
    for (;;) {
        EngineThread::Step step;
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->stepPending || state->closing; });
            // closing ends the loop only when no step is pending, so a step already posted still
            // runs first.
            if (!state->stepPending)
                break;
            step = std::move(state->step);
            state->stepPending = false;
        }
        std::exception_ptr error;
        try {
            // A failed construction becomes this step's error, and pdf stays empty, so the next
            // step tries again.
            if (!pdf)
                pdf = std::make_unique<TPDF>(state->libraryPath);
            step(*pdf);
        } catch (...) {
            error = std::current_exception();
        }
        // What the step captured is released on this thread before stepDone is signalled.
        step = nullptr;
        {
            std::lock_guard lock(state->mutex);
            state->stepDone = true;
            state->error = error;
        }
        state->changed.notify_all();
    }
    // freeEngine swallows a platform::Exception from FreePDF, so the thread still ends normally.
    if (pdf)
        freeEngine(*pdf);
}

EngineThread::EngineThread(const QString& libraryPath)
    : m_state(std::make_shared<State>(libraryPath))
    , m_thread([state = m_state] { serve(state); })
{
}

EngineThread::~EngineThread()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closing = true;
    }
    m_state->changed.notify_all();
    // After giveUp the thread has already been waited for or abandoned. Otherwise the destructor
    // waits at most kFinishGrace, and DetachedThread's destructor abandons a thread that is still
    // running.
    if (!m_givenUp)
        m_thread.waitFinished(Clock::now() + kFinishGrace);
}

void EngineThread::run(const QString& subject, const Step& step, const StepBound& bound)
{
    if (m_givenUp)
        throw platform::Exception(StepBound::cancelledText(subject));
    {
        std::lock_guard lock(m_state->mutex);
        m_state->step = step;
        m_state->stepPending = true;
        m_state->stepDone = false;
    }
    m_state->changed.notify_all();
    // The deadline is fixed once, after the step is posted, and the lambda returns that same time
    // on each check.
    const Clock::time_point deadline = bound.deadline(Clock::now());
    std::unique_lock lock(m_state->mutex);
    const StepBound::Wait waited =
        bound.waitFor(lock, m_state->changed, [this] { return m_state->stepDone; }, [deadline] { return deadline; });
    // The error is taken out under the lock and cleared, so a later run never rethrows an earlier
    // step's failure.
    const std::exception_ptr error = std::exchange(m_state->error, nullptr);
    lock.unlock();
    // A stop is checked before a timeout, and giveUp always throws, so the step's own error is
    // rethrown only when the step came back.
    if (waited == StepBound::Wait::Stopped)
        giveUp(StepBound::cancelledText(subject), bound);
    if (waited == StepBound::Wait::TimedOut)
        giveUp(bound.timedOutText(subject), bound);
    if (error)
        std::rethrow_exception(error);
}

// A step that heeds the stop flag ends at the engine's next check, and its
// thread with it; only one that does not is left to itself.
void EngineThread::giveUp(const QString& line, const StepBound& bound)
{
    m_givenUp = true;
    bound.stop->store(true);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closing = true;
    }
    m_state->changed.notify_all();
    if (!m_thread.waitFinished(Clock::now() + kFinishGrace))
        m_thread.abandon();
    throw platform::Exception(line);
}

} // namespace papyra::renderer
