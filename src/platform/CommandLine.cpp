#include "platform/CommandLine.h"

namespace papyra::platform {

namespace {

constexpr char16_t kQuote = u'"';

// Characters 1 to 32 separate items; a NUL ends the command line as it ends
// the C string the worker is handed.
bool isSeparator(char16_t c)
{
    return c >= 1 && c <= 32;
}

bool isItemCharacter(char16_t c)
{
    return c > 32;
}

// Skips separators and any pair of double quotes that starts an item.
qsizetype skipToItem(QStringView line, qsizetype pos)
{
    for (;;) {
        while (pos < line.size() && isSeparator(line[pos].unicode()))
            ++pos;
        if (pos + 1 < line.size() && line[pos] == kQuote && line[pos + 1] == kQuote)
            pos += 2;
        else
            return pos;
    }
}

// Reads one item from pos; quotes are removed and blanks between them kept.
QString readItem(QStringView line, qsizetype& pos)
{
    QString item;
    while (pos < line.size() && isItemCharacter(line[pos].unicode())) {
        if (line[pos] != kQuote) {
            item += line[pos++];
            continue;
        }
        ++pos;
        while (pos < line.size() && line[pos].unicode() != 0 && line[pos] != kQuote)
            item += line[pos++];
        if (pos < line.size() && line[pos] == kQuote)
            ++pos;
    }
    return item;
}

} // namespace

QStringList splitCommandLine(const QString& commandLine)
{
    const qsizetype end = commandLine.indexOf(QChar(u'\0'));
    const QStringView line = QStringView(commandLine).left(end < 0 ? commandLine.size() : end);

    QStringList items;
    qsizetype pos = 0;
    for (;;) {
        pos = skipToItem(line, pos);
        QString item = readItem(line, pos);
        // An item that reads as empty (the end, or a lone quote) ends the list.
        if (item.isEmpty())
            return items;
        items.append(std::move(item));
    }
}

QString commandLineValue(const QStringList& arguments, const QString& name)
{
    for (const QString& argument : arguments) {
        if (argument.size() > name.size() && argument[name.size()] == QLatin1Char('=')
            && argument.startsWith(name, Qt::CaseInsensitive))
            return argument.mid(name.size() + 1);
    }
    return {};
}

} // namespace papyra::platform
