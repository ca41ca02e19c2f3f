#pragma once

#include <string>

#include <QString>

namespace papyra::tests {

// Readable test names: control characters shown as "?".
inline std::string printable(const QString& text)
{
    std::string out;
    for (QChar c : text)
        out += c.unicode() < 32 ? QStringLiteral("?").toStdString() : QString(c).toStdString();
    return '"' + out + '"';
}

} // namespace papyra::tests
