/*
 * Queues a task's message on its shared state for the monitor.
 */
#include "platform/Task.h"

namespace papyra::platform {

void TaskComm::send(quint16 msgId, const QVariant& value)
{
    m_state.post(TaskState::Entry{false, OmniMessage{msgId, value}});
}

} // namespace papyra::platform
