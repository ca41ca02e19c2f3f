#pragma once

#include <memory>

#include <QString>
#include <QVariant>

#include "platform/TaskState.h"

namespace papyra::platform {

class EventMonitor;

// Control handle of one named task that runs on a thread of its own. Every
// method is called on the GUI thread, the thread of the monitor.
class TaskControl : public std::enable_shared_from_this<TaskControl> {
public:
    TaskControl(TaskProcedure procedure, const QString& name);
    ~TaskControl();
    TaskControl(const TaskControl&) = delete;
    TaskControl& operator=(const TaskControl&) = delete;

    QString name() const { return m_state->name; }
    // From now on the monitor delivers the task's messages and its end.
    TaskControl& monitorWith(EventMonitor& monitor);
    // Values are copied; set them before run().
    TaskControl& setParameter(const QString& name, const QVariant& value);
    TaskControl& run();
    // Raises the Terminated flag, waits for the end of the task, then drops
    // every message the monitor has not delivered yet; the end is still
    // reported. Returns at once, dropping nothing, when the task has ended.
    void terminate();
    // As terminate(), waiting at most timeoutMs. Returns false when the task
    // is still running; its pending and later messages are then dropped.
    bool terminate(int timeoutMs);
    // Waits up to timeoutMs for the end of the task; true when it has ended.
    bool waitFor(int timeoutMs);
    bool isFinished() const;

private:
    friend class EventMonitor;
    bool waitFinished(int timeoutMs);
    std::shared_ptr<TaskState> m_state;
};

using TaskControlPtr = std::shared_ptr<TaskControl>;

TaskControlPtr createTask(TaskProcedure procedure, const QString& name);

} // namespace papyra::platform

Q_DECLARE_METATYPE(papyra::platform::TaskControlPtr)
