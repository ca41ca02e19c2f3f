#pragma once

#include <QString>

namespace papyra::platform {

// The program's own title, carried by its message boxes. It is kept apart
// from Qt's display name, which X11 appends to every window title.
void setApplicationTitle(const QString& title);

// The title set, else the program's name.
QString applicationTitle();

} // namespace papyra::platform
