/*
 * Dispatches one task message to the handler paired with its id.
 */
#include "platform/TaskMessages.h"

#include <QCoreApplication>

namespace papyra::platform {

void handleTaskMessage(const OmniMessage& msg, TaskMessageHandlers handlers)
{
    for (const auto& [id, handler] : handlers) {
        // Only the first pair with a matching id runs.
        if (id == msg.MsgID) {
            handler(msg.MsgData);
            break;
        }
    }
    // Runs even when no handler matched.
    QCoreApplication::processEvents();
}

} // namespace papyra::platform
