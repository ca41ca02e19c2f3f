#pragma once

#include <QString>

namespace papyra::shared {

// The fixed text the converter passes to the worker as PID and the worker
// compares exactly. 24 printable characters, no double quote.
inline const QString LaunchToken = QStringLiteral("PpY7-Glimra-Qx4#Tk9!Lm2z");

} // namespace papyra::shared
