#include "renderer/DetachedThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace papyra::renderer {

namespace {

std::atomic<int> g_abandonedRunning{0};

// Only this thread's nice value: on Linux a thread id names one thread.
void lowerPriority(pid_t tid)
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
}

} // namespace

struct DetachedThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t tid = 0;
    bool finished = false;
    bool abandoned = false;

    void started()
    {
        std::lock_guard lock(mutex);
        tid = gettid();
        if (abandoned)
            lowerPriority(tid);
    }
    void ended()
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
            if (abandoned)
                --g_abandonedRunning;
        }
        changed.notify_all();
    }
};

DetachedThread::DetachedThread(std::function<void()> body)
    : m_state(std::make_shared<State>())
{
    std::thread([state = m_state, body = std::move(body)]() mutable {
        state->started();
        try {
            body();
        } catch (...) {
            // A body reports its own failures; none may end the process.
        }
        // What the body owns (an engine instance, its module) goes before the
        // thread counts as ended, so an exit that waited for it finds it gone.
        body = nullptr;
        state->ended();
    }).detach();
}

DetachedThread::~DetachedThread()
{
    if (m_state)
        abandon();
}

bool DetachedThread::waitFinished(Clock::time_point deadline) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_until(lock, deadline, [this] { return m_state->finished; });
}

void DetachedThread::abandon()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->finished || m_state->abandoned)
        return;
    m_state->abandoned = true;
    ++g_abandonedRunning;
    if (m_state->tid != 0)
        lowerPriority(m_state->tid);
}

int DetachedThread::abandonedRunning()
{
    return g_abandonedRunning.load();
}

} // namespace papyra::renderer
