#pragma once

#include <cstddef>
#include <string>

#include <QString>

namespace papyra::testing {

// A case's text in a failure message: control characters shown as "?".
inline std::string printable(const QString& text)
{
    std::string out;
    for (QChar c : text)
        out += c.unicode() < 32 ? QStringLiteral("?").toStdString() : QString(c).toStdString();
    return '"' + out + '"';
}

// A parameterised case's name in the test list: its row number, then its
// text with every character but ASCII letters and digits shown as "_". The
// row number keeps names apart that differ only in those characters.
inline std::string caseName(std::size_t row, const QString& text)
{
    constexpr qsizetype kLongest = 40;
    std::string name = std::to_string(row) + '_';
    for (QChar c : text.left(kLongest)) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        name += plain ? char(u) : '_';
    }
    return name;
}

} // namespace papyra::testing
