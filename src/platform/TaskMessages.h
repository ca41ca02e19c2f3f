#pragma once

#include <functional>
#include <initializer_list>
#include <utility>

#include <QVariant>

#include "platform/TaskState.h"

namespace papyra::platform {

// What a window does with the value of one kind of task message.
using TaskMessageHandler = std::function<void(const QVariant& data)>;
using TaskMessageHandlers = std::initializer_list<std::pair<quint16, TaskMessageHandler>>;

// Acts on msg with the handler listed for its id (an id not listed is
// ignored), then runs one pass of the event loop, so the window repaints
// while its task goes on sending.
void handleTaskMessage(const OmniMessage& msg, TaskMessageHandlers handlers);

} // namespace papyra::platform
