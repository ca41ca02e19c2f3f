/*
 * Tests DocInfoReader. decodeLines must recognise UTF-8 and both UTF-16 byte-order marks, fall
 * back to the locale's character set, and split lines at CRLF, LF and bare CR. value must look
 * keys up without regard to case, with the first match winning. readLines must raise the platform
 * exception naming the path when a read fails.
 */
#include <clocale>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "worker/DocInfoReader.h"

using papyra::worker::DocInfoReader;

namespace {

// Writes the byte-order mark, then each UTF-16 code unit in the chosen byte order; every character
// in kText is a single unit.
QByteArray utf16(const QString& text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char hi = static_cast<char>(c.unicode() >> 8);
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    }
    return bytes;
}

// Covers every line end, a value containing '=', a key repeated in another case, an empty value
// and a line without '='. The trailing CRLF must not yield an empty last line.
const QString kText = QString::fromUtf8("Producer=Schreiber\r\nTitle=Über Maße\nauthor=Zoë = Ünal\rAUTHOR=second\r\n"
                                        "Keywords=\r\nnoequals\r\n");

struct EncodingCase {
    const char* name;
    QByteArray bytes;
};

class DocInfoEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(DocInfoEncoding, DecodesLinesAtEveryLineEnd)
{
    // The program takes its character set from the environment; the test fixes one.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    // setlocale returns null when C.UTF-8 is unavailable; the assertion then stops the test before
    // anything was changed, so nothing needs restoring.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const QStringList lines = DocInfoReader::decodeLines(GetParam().bytes);

    EXPECT_EQ(lines, (QStringList{"Producer=Schreiber", QString::fromUtf8("Title=Über Maße"),
                                  QString::fromUtf8("author=Zoë = Ünal"), "AUTHOR=second", "Keywords=", "noequals"}));
    std::setlocale(LC_CTYPE, previous.c_str());
}

// Under the test's UTF-8 locale a file without byte-order mark is UTF-8 too.
INSTANTIATE_TEST_SUITE_P(Boms, DocInfoEncoding,
                         ::testing::Values(EncodingCase{"Utf8Bom", "\xEF\xBB\xBF" + kText.toUtf8()},
                                           EncodingCase{"Utf16LE", utf16(kText, false)},
                                           EncodingCase{"Utf16BE", utf16(kText, true)},
                                           EncodingCase{"LocaleUtf8", kText.toUtf8()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocInfoReader, ConvertsFromANonUtf8LocaleCharacterSet)
{
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    // Without a byte-order mark and under the C locale, plain ASCII must come through unchanged.
    const QStringList lines = DocInfoReader::decodeLines("Title=Plain ASCII\r\nAuthor=Bob\r\n");
    std::setlocale(LC_CTYPE, previous.c_str());

    EXPECT_EQ(lines, (QStringList{"Title=Plain ASCII", "Author=Bob"}));
}

TEST(DocInfoReader, FindsKeysRegardlessOfCaseFirstLineWinning)
{
    const QStringList lines = DocInfoReader::decodeLines("\xEF\xBB\xBF" + kText.toUtf8());

    // Only the first '=' separates key from value, and the lowercase author line wins over the
    // later AUTHOR one. A key must match whole, so Prod finds nothing.
    EXPECT_EQ(DocInfoReader::value(lines, "Author"), QString::fromUtf8("Zoë = Ünal"));
    EXPECT_EQ(DocInfoReader::value(lines, "TITLE"), QString::fromUtf8("Über Maße"));
    EXPECT_EQ(DocInfoReader::value(lines, "Keywords"), QString());
    EXPECT_EQ(DocInfoReader::value(lines, "Subject"), QString());
    EXPECT_EQ(DocInfoReader::value(lines, "noequals"), QString());
    EXPECT_EQ(DocInfoReader::value(lines, "Prod"), QString());
}

TEST(DocInfoReader, UnreadableFileRaisesTheFileError)
{
    // Opens like any file but fails on the first read, for root as for anyone.
    try {
        DocInfoReader::readLines("/proc/self/mem");
        FAIL() << "no exception";
    } catch (const papyra::platform::Exception& e) {
        EXPECT_TRUE(e.message().contains("/proc/self/mem")) << e.message().toStdString();
    }
}

} // namespace
