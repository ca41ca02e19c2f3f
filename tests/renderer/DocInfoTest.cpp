/*
 * Checks how TPDFToTiff writes a rendered document's info entries as key=value lines ending in CR
 * LF, encoded for the current locale's character set. Under a UTF-8 locale the file is UTF-8 with
 * a byte order mark, and a narrower set gets a question mark for each character it cannot hold.
 * The fixture builds a one-page PDF with chosen info entries and renders it once. Each test then
 * calls SaveDocInfo on a path in the same temporary folder, and the encodeDocInfo tests check line
 * breaks and single-byte sets directly.
 */
#include <clocale>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingTask.h"
#include "TestPdf.h"
#include "platform/Exception.h"
#include "renderer/DocInfoFile.h"
#include "renderer/TPDFToTiff.h"
#include "TestFiles.h"

using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

// The real engine module from the application folder; SetUp renders with it and asserts success.
const QString kEngine = QStringLiteral(PAPYRA_APP_DIR "/dynapdf.so");

// Runs body under the named locale and restores the previous one.
template <typename Body>
void underLocale(const char* name, Body body)
{
    // Copied into a std::string because the text setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // If the system lacks the locale, this assertion fails and returns from underLocale without
    // running body.
    ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << name;
    try {
        body();
    } catch (...) {
        // Restoring before rethrowing keeps a failing body from leaving later tests under the
        // wrong locale.
        std::setlocale(LC_ALL, previous.c_str());
        throw;
    }
    std::setlocale(LC_ALL, previous.c_str());
}

// Each test gets a fresh folder holding info.pdf, and a renderer that has already rendered it, so
// the document info is loaded before SaveDocInfo runs.
class DocInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestPdf pdf;
        TestPage small;
        small.width = small.height = 72;
        pdf.pages = {small};
        // Values use PDF string syntax: parentheses with escapes for literal strings, and a UTF-16
        // hex string for the title; Company and Creator are left out.
        pdf.info = {{"Producer", "(Velmora PDF 2.0)"},
                    {"Title", utf16Hex(QStringLiteral("Grüße aus Köln"))},
                    {"CreationDate", "(D:20240131120000+01'00')"},
                    {"Author", "(M\\374ller \\200)"}, // PDFDocEncoding: u-umlaut, bullet
                    {"Subject", "(first line\\r\\nsecond line)"},
                    {"Keywords", "(a=b; c = d)"}};
        m_source = m_dir.filePath(QStringLiteral("info.pdf"));
        pdf.save(m_source);
        // A failed render makes this fatal assertion skip the test body.
        m_renderer.task = &m_recorder.task();
        ASSERT_TRUE(m_renderer.PDFRenderFromFile(m_source));
    }

    QTemporaryDir m_dir;
    QString m_source;
    RecordingTask m_recorder;
    // Members are destroyed in reverse order, so the renderer goes before the folder holding its
    // source.
    TPDFToTiff m_renderer{kEngine};
};

// Company and Creator are missing from the document: key and "=" alone.
const QByteArray kLines = "Producer=Velmora PDF 2.0\r\n"
                          "Title=Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\r\n"
                          "Company=\r\n"
                          "CreationDate=D:20240131120000+01'00'\r\n"
                          "Creator=\r\n"
                          "Author=M\xC3\xBCller \xE2\x80\xA2\r\n"
                          "Subject=first line second line\r\n"
                          "Keywords=a=b; c = d\r\n";

} // namespace

TEST_F(DocInfoTest, UnderAUtf8LocaleTheFileIsUtf8WithByteOrderMark)
{
    const QString target = m_dir.filePath(QStringLiteral("a.DAT"));
    underLocale("C.UTF-8", [&] { m_renderer.SaveDocInfo(target, m_recorder.task()); });
    EXPECT_EQ(readFile(target), QByteArray("\xEF\xBB\xBF") + kLines);
    // Saving consumes the lines, which is why a second save writes no entries.
    EXPECT_TRUE(m_renderer.docInfo().isEmpty());
}

TEST_F(DocInfoTest, UnderAnAsciiLocaleWhatItCannotHoldBecomesAQuestionMark)
{
    const QString target = m_dir.filePath(QStringLiteral("a.DAT"));
    // The C locale's set is ASCII: ü and ß in the title each become one question mark, and there
    // is no byte order mark.
    underLocale("C", [&] { m_renderer.SaveDocInfo(target, m_recorder.task()); });
    const QByteArray expected = "Producer=Velmora PDF 2.0\r\n"
                                "Title=Gr??e aus K?ln\r\n"
                                "Company=\r\n"
                                "CreationDate=D:20240131120000+01'00'\r\n"
                                "Creator=\r\n"
                                "Author=M?ller ?\r\n"
                                "Subject=first line second line\r\n"
                                "Keywords=a=b; c = d\r\n";
    EXPECT_EQ(readFile(target), expected);
}

TEST_F(DocInfoTest, TheFileIsReadableByTheUserAlone)
{
    const QString target = m_dir.filePath(QStringLiteral("a.DAT"));
    m_renderer.SaveDocInfo(target, m_recorder.task());
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther;
    // Nonzero if any group or other read or write bit is set on the file.
    EXPECT_EQ((QFile::permissions(target) & others).toInt(), 0);
}

TEST_F(DocInfoTest, ASecondSaveWritesAnEmptyFileAndReplacesTheOldOne)
{
    const QString target = m_dir.filePath(QStringLiteral("a.DAT"));
    underLocale("C.UTF-8", [&] {
        // The first save consumed the lines, so this one writes only the byte order mark over the
        // same file.
        m_renderer.SaveDocInfo(target, m_recorder.task());
        m_renderer.SaveDocInfo(target, m_recorder.task());
    });
    EXPECT_EQ(readFile(target), QByteArray("\xEF\xBB\xBF"));
    // With no lines and no byte order mark the encoding is zero bytes, yet the file must still
    // exist and no longer hold the earlier mark.
    underLocale("C", [&] { m_renderer.SaveDocInfo(target, m_recorder.task()); });
    ASSERT_TRUE(QFile::exists(target));
    EXPECT_EQ(readFile(target), QByteArray());
}

TEST_F(DocInfoTest, AFailedSaveNamesTheFileLeavesNothingAndStillClearsTheLines)
{
    // The parent folder does not exist, so opening the file fails.
    const QString target = m_dir.filePath(QStringLiteral("no-such-folder/a.DAT"));
    try {
        m_renderer.SaveDocInfo(target, m_recorder.task());
        FAIL() << "no error raised";
    } catch (const papyra::platform::Exception& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("no-such-folder/a.DAT"))) << e.message().toStdString();
    }
    // Even on failure the lines are cleared, and the folder still holds only the source PDF, with
    // no partial file left.
    EXPECT_TRUE(m_renderer.docInfo().isEmpty());
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("info.pdf")});
}

TEST(DocInfoEncoding, ASingleByteCharacterSetKeepsWhatItCanHold)
{
    // Müller fits both Latin sets; the euro sign only ISO-8859-15. The snowman fits neither, and
    // the clef, two UTF-16 units, still yields a single question mark.
    const QStringList lines = {QStringLiteral("Author=Müller"), QStringLiteral("Title=5 € ☃ 𝄞")};
    EXPECT_EQ(encodeDocInfo(lines, "ISO-8859-1"), QByteArray("Author=M\xFCller\r\nTitle=5 ? ? ?\r\n"));
    EXPECT_EQ(encodeDocInfo(lines, "ISO-8859-15"), QByteArray("Author=M\xFCller\r\nTitle=5 \xA4 ? ?\r\n"));
    EXPECT_EQ(encodeDocInfo({}, "UTF-8"), QByteArray("\xEF\xBB\xBF"));
}

// A line break inside a value must not end its line: the rest of the value
// would arrive as a line of its own and could set another key.
TEST(DocInfoEncoding, LineBreaksInsideAValueBecomeBlanks)
{
    struct Case {
        QString line;
        QByteArray written;
    };
    // A CR LF pair becomes one blank and a lone CR or LF one blank each, so "Title=\n\rend\r" is
    // written "Title=  end " with two blanks.
    const Case cases[] = {
        {QStringLiteral("Title=Real title\r\nAuthor=INJECTED AUTHOR\r\nKeywords=INJECTED"),
         "Title=Real title Author=INJECTED AUTHOR Keywords=INJECTED\r\n"},
        {QStringLiteral("Title=one\ntwo\rthree"), "Title=one two three\r\n"},
        {QStringLiteral("Title=blank line\r\n\r\nafter"), "Title=blank line  after\r\n"},
        {QStringLiteral("Title=\n\rend\r"), "Title=  end \r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeDocInfo({c.line}, "ISO-8859-1"), c.written) << c.line.toStdString();
}
