#pragma once

#include <QString>

namespace papyra::platform {

// Writes "papyra: <text>" to the log the first time this process meets text,
// so a lasting problem is reported once, not at every call that meets it.
void warnOnce(const QString& text);

} // namespace papyra::platform
