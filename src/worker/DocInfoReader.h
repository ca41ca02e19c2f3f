#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace papyra::worker {

// Reads the converter's metadata file: lines of "Key=Value". A byte-order mark
// selects UTF-8 or UTF-16; without one the text is in the locale's character
// set, the form in which the converter writes it. Lines end at CR LF, LF or CR.
class DocInfoReader {
public:
    // The lines of the file; throws platform::Exception with the file error
    // text when the file exists but cannot be read.
    static QStringList readLines(const QString& fileName);
    static QStringList decodeLines(const QByteArray& bytes);
    // The text after the first '=' of the first line whose text before that
    // '=' equals key, letter case ignored; empty when no line has the key.
    static QString value(const QStringList& lines, const QString& key);

private:
    static QString decode(const QByteArray& bytes);
    static QString decodeLocale(const QByteArray& bytes);
};

} // namespace papyra::worker
