#pragma once

#include <QString>

namespace papyra::platform {

// The programs' visual styles: Qt style sheets carried in the resources under
// the names "Windows11 Polar Light", "Windows10 SlateGray" and the status-bar
// skin "Office2019DarkGray".
class StyleManager {
public:
    // Applies the named style to the whole application. An unknown name shows
    // the error box (when showErrorDialog) and keeps the current look.
    static bool trySetStyle(const QString& name, bool showErrorDialog = true);
    // The style sheet text of a style or skin; empty when there is none.
    static QString styleSheet(const QString& name);
};

} // namespace papyra::platform
