#include "platform/EventMonitor.h"

namespace papyra::platform {

EventMonitor::EventMonitor(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<OmniMessage>();
    qRegisterMetaType<TaskControlPtr>();
}

EventMonitor::~EventMonitor()
{
    for (const TaskControlPtr& control : std::as_const(m_tasks)) {
        std::lock_guard lock(control->m_state->mutex);
        control->m_state->monitor = nullptr;
    }
}

void EventMonitor::attach(const TaskControlPtr& control)
{
    m_tasks.insert(control->m_state.get(), control);
    std::lock_guard lock(control->m_state->mutex);
    control->m_state->monitor = this;
}

void EventMonitor::deliverOne(const std::shared_ptr<TaskState>& state)
{
    const TaskControlPtr control = m_tasks.value(state.get());
    if (!control)
        return;
    TaskState::Entry entry;
    if (!state->takeNext(entry))
        return;
    if (entry.isEnd) {
        m_tasks.remove(state.get());
        {
            std::lock_guard lock(state->mutex);
            state->monitor = nullptr;
        }
        emit taskTerminated(control);
        return;
    }
    emit taskMessage(control, entry.message);
}

} // namespace papyra::platform
