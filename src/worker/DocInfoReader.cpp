/*
 * Turns the converter's metadata file into lines and looks up keys in them. readLines reads all
 * the bytes, decode picks the encoding from a byte-order mark or the locale, decodeLines splits
 * the text, and value searches the resulting lines.
 */
#include "worker/DocInfoReader.h"

#include <iconv.h>
#include <langinfo.h>

#include <vector>

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include "platform/Exception.h"

namespace papyra::worker {

QStringList DocInfoReader::readLines(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw platform::Exception(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw platform::Exception(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
    return decodeLines(bytes);
}

QStringList DocInfoReader::decodeLines(const QByteArray& bytes)
{
    QString text = decode(bytes);
    // A final line break ends the last line; it does not start an empty one.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    // CR LF comes first in the pattern, so it counts as one break: "a\r\nb\n" splits into "a", "b"
    // and "", and the trailing empty string is dropped; empty input gives no lines.
    QStringList lines = text.split(lineBreak);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString DocInfoReader::value(const QStringList& lines, const QString& key)
{
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals >= 0 && QStringView(line).left(equals).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(equals + 1);
    }
    return {};
}

QString DocInfoReader::decode(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes.mid(2));
    return decodeLocale(bytes);
}

// Without a byte-order mark the file is in the locale's character set.
QString DocInfoReader::decodeLocale(const QByteArray& bytes)
{
    const QByteArray codeset(nl_langinfo(CODESET));
    // A UTF-8 locale needs no conversion; both spellings of that codeset name are accepted.
    if (codeset.compare("UTF-8", Qt::CaseInsensitive) == 0 || codeset.compare("utf8", Qt::CaseInsensitive) == 0)
        return QString::fromUtf8(bytes);
    iconv_t cd = iconv_open("UTF-16LE", codeset.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QString::fromLatin1(bytes);
    QByteArray input = bytes;
    // Each input byte yields at most one character, and each character takes at most four UTF-16
    // bytes, so four bytes per input byte plus a little slack leave iconv room for the whole text.
    std::vector<char> output(static_cast<size_t>(bytes.size()) * 4 + 4);
    char* in = input.data();
    size_t inLeft = static_cast<size_t>(input.size());
    char* out = output.data();
    size_t outLeft = output.size();
    const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    // Bytes the character set does not define (ASCII in the C locale) keep
    // their Latin-1 meaning rather than losing the whole text.
    if (rc == static_cast<size_t>(-1))
        return QString::fromLatin1(bytes);
    // produced counts bytes, so halving it gives the number of UTF-16 code units.
    const auto produced = static_cast<qsizetype>(output.size() - outLeft);
    return QString(reinterpret_cast<const QChar*>(output.data()), produced / 2);
}

} // namespace papyra::worker
