#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "renderer/DetachedThread.h"
#include "renderer/StepBound.h"

namespace papyra::renderer {

class TPDF;

// The engine instance that opens a document and reads its page count, text
// and information, on a thread of its own, so that the task can give up a
// step that never returns. The instance is made on that thread by the first
// step and freed there when the thread ends, however late that is.
class EngineThread {
public:
    using Step = std::function<void(TPDF&)>;

    // Throws std::system_error when no thread can be started.
    explicit EngineThread(const QString& libraryPath);
    ~EngineThread();
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    // Runs step with the instance and rethrows what it throws. A step that
    // is not back by the bound's deadline, or once the task is stopped, is
    // given up with the thread: bound.stop is raised, the thread abandoned
    // unless that ends it at once, and platform::Exception thrown with the
    // bound's line for subject. The step, copied, must hold nothing of the
    // caller's: it may run on after this returns, and what it yields then is
    // dropped.
    void run(const QString& subject, const Step& step, const StepBound& bound);

private:
    struct State;
    static void serve(const std::shared_ptr<State>& state);
    [[noreturn]] void giveUp(const QString& line, const StepBound& bound);

    std::shared_ptr<State> m_state;
    DetachedThread m_thread;
    bool m_givenUp = false;
};

} // namespace papyra::renderer
