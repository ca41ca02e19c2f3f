#include "converter/TNewsInfo.h"

#include <QFile>
#include <QHash>
#include <QStringList>

namespace papyra::converter {

namespace {

const QString kSection = QStringLiteral("NEWS");

// Windows profile rules: names compare without letter case, the first entry
// of a key wins, a value is trimmed and loses one pair of enclosing quotes.
QString unquoted(const QString& value)
{
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

QHash<QString, QString> readSection(const QString& path, const QString& section)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    bool inSection = false;
    for (const QString& rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(u'[')) {
            const qsizetype end = line.indexOf(u']');
            inSection = end > 0 && line.mid(1, end - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inSection || line.startsWith(u';') || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toLower();
        if (!values.contains(key))
            values.insert(key, unquoted(line.mid(equals + 1).trimmed()));
    }
    return values;
}

// Decimal, or hexadecimal with "$" or "0x" as the run-time library reads
// integers; anything else, or a value outside 32 bits, is the default.
qint32 readInteger(const QString& text, qint32 fallback)
{
    bool ok = false;
    const qint32 value = text.toInt(&ok, 10);
    if (ok)
        return value;
    QString digits = text;
    bool negative = digits.startsWith(u'-');
    if (negative)
        digits.remove(0, 1);
    if (digits.startsWith(u'$'))
        digits.remove(0, 1);
    else if (digits.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        digits.remove(0, 2);
    else
        return fallback;
    const qint64 wide = digits.toLongLong(&ok, 16);
    if (!ok || digits.isEmpty() || wide < 0 || wide > 0xFFFFFFFFLL)
        return fallback;
    // In 32-bit two's complement, as the run-time library does: "-$80000000"
    // must not overflow.
    const quint32 magnitude = quint32(wide);
    return qint32(negative ? 0u - magnitude : magnitude);
}

} // namespace

TNewsInfo TNewsInfo::read(const QString& path)
{
    const QHash<QString, QString> values = readSection(path, kSection);
    TNewsInfo info;
    info.UpdateMsg = values.value(QStringLiteral("updatemsg"));
    info.UpPage = values.value(QStringLiteral("uppage"));
    info.Build = readInteger(values.value(QStringLiteral("build")), 0);
    return info;
}

QUrl TNewsInfo::updatePage() const
{
    const QUrl url(UpPage, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return {};
    return url;
}

} // namespace papyra::converter
