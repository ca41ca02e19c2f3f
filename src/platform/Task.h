#pragma once

#include <QString>
#include <QVariant>

#include "platform/TaskState.h"

namespace papyra::platform {

// The task's side of the channel to the GUI thread. Sending only queues: the
// task never waits for the GUI thread.
class TaskComm {
public:
    explicit TaskComm(TaskState& state) : m_state(state) {}
    void send(quint16 msgId, const QVariant& value = {});

private:
    TaskState& m_state;
};

// The running task as its procedure sees it. Called on the task's thread only.
class Task {
public:
    explicit Task(TaskState& state) : m_state(state), m_comm(state) {}
    QString name() const { return m_state.name; }
    // A parameter set before the task ran; an invalid value when there is none.
    QVariant param(const QString& name) const { return m_state.params.value(name); }
    TaskComm& comm() { return m_comm; }
    bool terminated() const { return m_state.terminated.load(); }

private:
    TaskState& m_state;
    TaskComm m_comm;
};

} // namespace papyra::platform
