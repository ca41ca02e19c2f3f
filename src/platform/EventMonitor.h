#pragma once

#include <memory>

#include <QHash>
#include <QObject>

class QTimer;

#include "platform/TaskControl.h"
#include "platform/TaskState.h"

namespace papyra::platform {

// Delivers every message of the monitored tasks on the GUI thread in the order
// sent, and a task's end only after every message it sent before ending.
// A handler may run a nested event loop; later messages and the end are then
// delivered inside it, still in order.
class EventMonitor : public QObject {
    Q_OBJECT
public:
    explicit EventMonitor(QObject* parent = nullptr);
    ~EventMonitor() override;

signals:
    void taskMessage(const papyra::platform::TaskControlPtr& task, const papyra::platform::OmniMessage& msg);
    void taskTerminated(const papyra::platform::TaskControlPtr& task);

private:
    friend class TaskControl;
    friend struct TaskState;
    void attach(const TaskControlPtr& control);
    void deliverOne(const std::shared_ptr<TaskState>& state);
    void deliverPending();

    // Holds each task's control until its end is delivered, so the end is
    // reported even when the form has let go of the control.
    QHash<TaskState*, TaskControlPtr> m_tasks;
    // While a handler runs, a nested event loop in it may not see the
    // wake-ups posted meanwhile (Qt's GLib dispatcher does not dispatch posted
    // events recursively); a timer delivers them there instead.
    int m_delivering = 0;
    QTimer* m_pump = nullptr;
};

} // namespace papyra::platform
