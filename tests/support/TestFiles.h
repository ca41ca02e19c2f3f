#pragma once

#include <QByteArray>
#include <QString>

namespace papyra::testing {

// The whole file, or empty when it cannot be read.
QByteArray readFile(const QString& path);

// True when the whole of data was written, replacing what was there.
bool writeFile(const QString& path, const QByteArray& data);

} // namespace papyra::testing
