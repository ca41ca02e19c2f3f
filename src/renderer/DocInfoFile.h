#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace papyra::renderer {

// The document information file: every line followed by CR LF, in the
// locale's character set. Under UTF-8 the file starts with a byte-order
// mark; a character the character set cannot hold becomes "?".
QByteArray encodeDocInfo(const QStringList& lines, const QByteArray& codeset);

// Writes the lines in the character set of the current locale
// (nl_langinfo(CODESET)), replacing the file as a whole or not at all.
// Throws papyra::platform::Exception naming the file on failure.
void saveDocInfoFile(const QString& fileName, const QStringList& lines);

} // namespace papyra::renderer
