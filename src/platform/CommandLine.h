#pragma once

#include <QString>
#include <QStringList>

namespace papyra::platform {

// Splits a command line the way the worker reads its own: items are cut at
// every run of characters with codes 1 to 32 outside double quotes; a double
// quote opens or closes a quoted stretch and is removed; there is no escape
// character; a pair of double quotes at the start of an item is skipped.
// The first item is the program path as written.
QStringList splitCommandLine(const QString& commandLine);

// The value of a name=value argument: the first item whose leading characters
// equal name (letter case ignored) followed directly by '='; everything after
// that '='. Empty when no item carries the name.
QString commandLineValue(const QStringList& arguments, const QString& name);

} // namespace papyra::platform
