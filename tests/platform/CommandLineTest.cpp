/*
 * Checks two command-line helpers against fixed tables. splitCommandLine turns one line into its
 * items, and commandLineValue picks the value of a Name=value item from a list. Each row is its
 * own parameterized gtest case, named by caseName from the input text. When a case fails, PrintTo
 * shows the input in readable form.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "platform/CommandLine.h"

#include "CaseNames.h"

using papyra::platform::commandLineValue;
using papyra::platform::splitCommandLine;

namespace {

using papyra::testing::caseName;
using papyra::testing::printable;

// One split row: the raw UTF-16 line and the items it must yield, in order.
struct SplitCase {
    const char16_t* line;
    QStringList items;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << printable(QString::fromUtf16(c.line));
}

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheWorkersArguments)
{
    EXPECT_EQ(splitCommandLine(QString::fromUtf16(GetParam().line)), GetParam().items);
}

// The rows fix these rules. Quotes group blanks and vanish wherever they stand, and an empty pair
// gives no item. An unclosed quote runs to the end of the line, keeping a leading blank. Control
// characters count as blanks, but a no-break space stays inside its item. A backslash is kept
// literally and does not stop the quote after it from opening.
INSTANTIATE_TEST_SUITE_P(Table, SplitCommandLine, testing::Values(
    SplitCase{u"\"/opt/papyra/Glimra64\" Source=/a.tif Dest=/b.pdf", {"/opt/papyra/Glimra64", "Source=/a.tif", "Dest=/b.pdf"}},
    SplitCase{u"\"/opt/my apps/Glimra64\" \"Source=/tmp/a b.tif\"", {"/opt/my apps/Glimra64", "Source=/tmp/a b.tif"}},
    SplitCase{u"p Source=\"/tmp/a b.tif\" x", {"p", "Source=/tmp/a b.tif", "x"}},
    SplitCase{u"  p \t\n\x01 a\x1f b  ", {"p", "a", "b"}},
    SplitCase{u"p a\\\"b c\"", {"p", "a\\b c"}},
    SplitCase{u"p \"\" a", {"p", "a"}},
    SplitCase{u"p \"\"a", {"p", "a"}},
    SplitCase{u"p a\"\"b", {"p", "ab"}},
    SplitCase{u"p \"\"\"a b\"", {"p", "a b"}},
    SplitCase{u"p \"\"\"\"", {"p"}},
    SplitCase{u"p \"a b", {"p", "a b"}},
    SplitCase{u"p a \"", {"p", "a"}},
    SplitCase{u"p a \" b", {"p", "a", " b"}},
    SplitCase{u"", {}},
    SplitCase{u" \t ", {}},
    SplitCase{u"p \u00c4=\u00fc\u20ac a\u00a0b", {"p", QString::fromUtf16(u"\u00c4=\u00fc\u20ac"), QString::fromUtf16(u"a\u00a0b")}},
    SplitCase{u"p \"PID=PpY7 Glimra#Tk9!\"", {"p", "PID=PpY7 Glimra#Tk9!"}}),
    [](const auto& info) { return caseName(info.index, QString::fromUtf16(info.param.line)); });

// A NUL ends the line, and everything after it is dropped even with no blank before it.
TEST(SplitCommandLine, EndsAtNul)
{
    const QString line = QStringLiteral("p a") + QChar(u'\0') + QStringLiteral("b");
    EXPECT_EQ(splitCommandLine(line), (QStringList{"p", "a"}));
}

struct ValueCase {
    const char* name;
    const char* value;
};

void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLineValue : public testing::TestWithParam<ValueCase> {};

TEST_P(CommandLineValue, TakesTheFirstMatchingNameValueItem)
{
    // Names match ignoring letter case, and only on the whole text before the first '='. So the
    // bare "PID" and "PIDX=1" are skipped, and the value keeps any later '=' signs. The first
    // "Source" wins, and a name that matches nothing, such as "Sour", gives an empty string.
    const QStringList arguments{"Source=/a b.tif", "dest=/x.pdf", "PID", "PIDX=1", "PID=tok=en",
                                "Override=Yes", "Info=", "Source=/second"};
    EXPECT_EQ(commandLineValue(arguments, QString::fromLatin1(GetParam().name)), QString::fromLatin1(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineValue, testing::Values(
    ValueCase{"Source", "/a b.tif"},
    ValueCase{"DEST", "/x.pdf"},
    ValueCase{"PID", "tok=en"},
    ValueCase{"override", "Yes"},
    ValueCase{"Info", ""},
    ValueCase{"Sour", ""},
    ValueCase{"PDFA", ""}),
    [](const auto& info) { return caseName(info.index, QString::fromLatin1(info.param.name)); });

} // namespace
