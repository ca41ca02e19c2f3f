/*
 * Ties a task's control handle to its shared TaskState. The handle collects parameters, starts the
 * thread once, and waits on the state's condition variable for the finished flag. On termination
 * it raises the terminated flag the procedure polls, then prunes queued messages.
 */
#include "platform/TaskControl.h"

#include <chrono>

#include "platform/EventMonitor.h"

namespace papyra::platform {

TaskControlPtr createTask(TaskProcedure procedure, const QString& name)
{
    return std::make_shared<TaskControl>(std::move(procedure), name);
}

TaskControl::TaskControl(TaskProcedure procedure, const QString& name)
    : m_state(std::make_shared<TaskState>())
{
    m_state->name = name;
    m_state->procedure = std::move(procedure);
}

TaskControl::~TaskControl()
{
    // A released control neither stops nor waits for its task: the thread
    // keeps the state alive and finishes on its own.
    std::lock_guard lock(m_state->mutex);
    if (m_state->thread.joinable() && !m_state->finished)
        m_state->thread.detach();
}

TaskControl& TaskControl::monitorWith(EventMonitor& monitor)
{
    // shared_from_this needs the control to be owned by a shared_ptr, as createTask makes it.
    monitor.attach(shared_from_this());
    return *this;
}

TaskControl& TaskControl::setParameter(const QString& name, const QVariant& value)
{
    m_state->params.insert(name, value);
    return *this;
}

TaskControl& TaskControl::run()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->started)
        return *this;
    m_state->started = true;
    // The lambda holds its own reference, so the state outlives a released control.
    std::shared_ptr<TaskState> state = m_state;
    m_state->thread = std::thread([state] { state->runOnThread(); });
    return *this;
}

bool TaskControl::waitFinished(int timeoutMs)
{
    std::unique_lock lock(m_state->mutex);
    if (!m_state->started)
        return true;
    // The predicate guards against spurious wake-ups of the condition variable.
    auto done = [this] { return m_state->finished; };
    if (timeoutMs < 0)
        m_state->finishedChanged.wait(lock, done);
    else if (!m_state->finishedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
        return false;
    // Joining while holding the mutex could deadlock, since the thread locks it again when posting
    // its end.
    lock.unlock();
    if (m_state->thread.joinable())
        m_state->thread.join();
    return true;
}

void TaskControl::terminate()
{
    terminate(-1);
}

bool TaskControl::terminate(int timeoutMs)
{
    if (isFinished())
        return true;
    m_state->terminated = true;
    const bool ended = waitFinished(timeoutMs);
    if (!ended) {
        std::lock_guard lock(m_state->mutex);
        // Under the mutex, so any post from here on except the end entry is discarded.
        m_state->dropAll = true;
    }
    m_state->dropUndelivered();
    return ended;
}

bool TaskControl::waitFor(int timeoutMs)
{
    // A negative timeout means "do not wait", not "wait forever" as in terminate().
    return waitFinished(timeoutMs < 0 ? 0 : timeoutMs);
}

bool TaskControl::isFinished() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

} // namespace papyra::platform
