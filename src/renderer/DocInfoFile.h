#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace papyra::renderer {

// The document information file: every line followed by CR LF, in the
// locale's character set. Under UTF-8 the file starts with a byte-order
// mark; a character the character set cannot hold becomes "?". A line
// break inside a line (CR LF, CR or LF) becomes a blank, so no value can
// spill into a line of its own.
QByteArray encodeDocInfo(const QStringList& lines, const QByteArray& codeset);

// Writes the lines in the character set of the current locale
// (nl_langinfo(CODESET)), replacing the file as a whole or not at all. The
// file is readable by the user alone.
// Throws papyra::platform::Exception naming the file on failure.
void saveDocInfoFile(const QString& fileName, const QStringList& lines);

} // namespace papyra::renderer
