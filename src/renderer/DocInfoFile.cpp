/*
 * Builds the document information file's bytes and writes them to disk. encodeDocInfo turns each
 * line's inner breaks into blanks and ends every line with CR LF. It then either puts a UTF-8
 * byte-order mark before the text or converts the text through iconv one code point at a time;
 * when iconv cannot open the character set, it falls back to ASCII with "?". saveDocInfoFile
 * passes in the locale's codeset and writes the result through an owner-only atomic save file.
 */
#include "renderer/DocInfoFile.h"

#include <iconv.h>
#include <langinfo.h>

#include <QDir>
#include <QRegularExpression>

#include "platform/AtomicSaveFile.h"
#include "platform/Exception.h"
#include "platform/TempFolder.h"

namespace papyra::renderer {

namespace {

bool isUtf8(const QByteArray& codeset)
{
    // The comparison ignores case, so "utf-8" and "UTF8" both take the byte-order-mark path; any
    // other spelling goes through iconv.
    const QByteArray name = codeset.toUpper();
    return name == "UTF-8" || name == "UTF8";
}

// Converts one code point at a time so that each one the character set
// lacks becomes a single "?".
QByteArray encodeWithIconv(const QString& text, iconv_t converter)
{
    QByteArray out;
    for (const uint value : text.toUcs4()) {
        const char32_t codePoint = value;
        QByteArray in = QString::fromUcs4(&codePoint, 1).toUtf8();
        char buffer[16];
        char* inPtr = in.data();
        size_t inLeft = static_cast<size_t>(in.size());
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        // A failed call, or input left over, yields a single "?"; the reset call with null
        // pointers clears iconv's state so the next code point starts afresh.
        if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            out.append('?');
            continue;
        }
        out.append(buffer, static_cast<qsizetype>(outPtr - buffer));
    }
    return out;
}

QByteArray encodeAscii(const QString& text)
{
    QByteArray out;
    for (const uint codePoint : text.toUcs4())
        out.append(codePoint < 0x80 ? static_cast<char>(codePoint) : '?');
    return out;
}

// A line break inside a value would end its line and let the rest set
// another key: each one becomes a blank.
QString withoutLineBreaks(const QString& line)
{
    // The alternatives are tried in order, so "a\r\nb" becomes "a b" with one blank, not two.
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|[\\r\\n]"));
    QString single = line;
    return single.replace(lineBreak, QStringLiteral(" "));
}

} // namespace

QByteArray encodeDocInfo(const QStringList& lines, const QByteArray& codeset)
{
    QString text;
    for (const QString& line : lines)
        text += withoutLineBreaks(line) + QStringLiteral("\r\n");
    if (isUtf8(codeset))
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    // iconv_open takes the target character set first and the source second.
    const iconv_t converter = iconv_open(codeset.constData(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return encodeAscii(text);
    QByteArray out = encodeWithIconv(text, converter);
    iconv_close(converter);
    return out;
}

void saveDocInfoFile(const QString& fileName, const QStringList& lines)
{
    const QByteArray bytes = encodeDocInfo(lines, QByteArray(nl_langinfo(CODESET)));
    // The document's information is nobody else's business.
    papyra::platform::AtomicSaveFile file(fileName, papyra::platform::AtomicSaveFile::Access::OwnerOnly);
    // Open, write and commit are tried in that order, and the first that fails throws with the
    // save file's own error text.
    if (!file.open() || !file.write(bytes) || !file.commit())
        throw papyra::platform::Exception(
            QStringLiteral("Cannot write the file %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    papyra::platform::TempFolder::claim(fileName);
}

} // namespace papyra::renderer
