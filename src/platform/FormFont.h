#pragma once

#include <QFont>

namespace papyra::platform {

// The forms' font: Tahoma where it is installed, else the system's sans serif.
QFont tahoma(int pixelHeight, bool underline = false);

} // namespace papyra::platform
