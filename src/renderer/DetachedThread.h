#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace papyra::renderer {

// A thread that is never joined: its owner waits for it with a deadline, and
// one that has not ended by then is abandoned. An abandoned thread runs to its
// end on its own, at the lowest CPU priority so that later work does not wait
// for it, and is counted until it has ended: while any is, the program must
// not tear down the libraries under it on its way out. Whatever the body
// touches must therefore be owned by the body.
class DetachedThread {
public:
    using Clock = std::chrono::steady_clock;

    // Throws std::system_error when no thread can be started.
    explicit DetachedThread(std::function<void()> body);
    // Abandons the thread when it has not ended.
    ~DetachedThread();
    DetachedThread(DetachedThread&&) noexcept = default;
    DetachedThread& operator=(DetachedThread&&) = delete;
    DetachedThread(const DetachedThread&) = delete;
    DetachedThread& operator=(const DetachedThread&) = delete;

    // True when the body has returned by the deadline.
    bool waitFinished(Clock::time_point deadline) const;
    void abandon();

    // Abandoned threads that have not ended yet, in the whole process.
    static int abandonedRunning();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace papyra::renderer
