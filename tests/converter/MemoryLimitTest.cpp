// Conversions that meet the limits of memory and of the private folder: a
// long document with the temporary folder on a small tmpfs, one whose pages
// outgrow what is left, one page too large for anything, and a broken page.
// The tmpfs cases run this test program again in a mount namespace of its
// own, with a fresh tmpfs as TMPDIR.

#include <sys/statvfs.h>
#include <unistd.h>

#include <fcntl.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingTask.h"
#include "TestPdf.h"
#include "converter/ConversionTask.h"
#include "renderer/ConverterTaskMsg.h"
#include "renderer/PageMemory.h"
#include "renderer/TPDFToTiff.h"
#include "shared/ClientRoutines.h"

using namespace papyra::converter;
using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

const char kInTmpfs[] = "PAPYRA_TEST_IN_TMPFS";

QString currentTestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
}

QString thisProgram()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// A text-only page as word processors write them: no image, so it renders in
// colour, and compresses to a few kilobytes.
TestPage textPage(int number)
{
    TestPage page;
    page.width = 297.64; // A6: the size does not matter, only the time does
    page.height = 419.53;
    page.lines.push_back("Seite " + std::to_string(number) + " des Jahresberichts");
    for (int line = 1; line <= 20; ++line)
        page.lines.push_back("Zeile " + std::to_string(line) + ": Umsatz, Kosten und Ergebnis im Vergleich zum Vorjahr");
    return page;
}

TestPdf textDocument(int pages)
{
    TestPdf pdf;
    for (int i = 1; i <= pages; ++i)
        pdf.pages.push_back(textPage(i));
    return pdf;
}

// The decoded size of a colour page at 300 dpi, as the sum that counted every
// page up front took it.
quint64 colourPageBytes(const TestPage& page)
{
    return quint64(std::ceil(page.width * 300 / 72)) * quint64(std::ceil(page.height * 300 / 72)) * 3;
}

struct Conversion {
    std::vector<papyra::platform::OmniMessage> messages;
    QString lastLog() const
    {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->MsgID == MSG_LOG)
                return it->MsgData.toString();
        return {};
    }
    bool startsWorker() const { return !messages.empty() && messages.back().MsgID == MSG_STARTWORKER; }
};

class MemoryLimitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_task.Source = m_docs.filePath(QStringLiteral("Bericht.pdf"));
        m_task.newFileName = m_docs.filePath(QStringLiteral("Bericht_OCR.pdf"));
    }

    static bool inTmpfs() { return qEnvironmentVariableIsSet(kInTmpfs); }

    // Runs the current test again in a child with TMPDIR on a fresh tmpfs of
    // `size` ("64m"); the child's result is this test's.
    void runInTmpfs(const QString& size)
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            GTEST_SKIP() << "needs root and unshare to mount a tmpfs as the temporary folder";
        QTemporaryDir mountPoint;
        ASSERT_TRUE(mountPoint.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInTmpfs), QStringLiteral("1"));
        environment.insert(QStringLiteral("TMPDIR"), mountPoint.path());
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {"--mount", "--propagation", "private", "sh", "-c",
                     "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && shift 2 && exec \"$@\"", "sh", size,
                     mountPoint.path(), thisProgram(), "--gtest_filter=" + currentTestName()});
        ASSERT_TRUE(child.waitForFinished(300000)) << "the child did not end";
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    }

    // In the tmpfs child: that TMPDIR really is the fresh tmpfs.
    static void expectTmpfs()
    {
        const PageMemory::Space space = PageMemory::available();
        ASSERT_TRUE(space.diskIsMemory) << space.folder.toStdString();
    }

    Conversion convert()
    {
        const QString cache = papyra::shared::GetCacheDir();
        m_task.tempSaveName = cache + QStringLiteral("/5E0A7C.tif");
        m_task.tempSaveName2 = cache + QStringLiteral("/9B31F2.DAT");
        RecordingTask recorder;
        m_task.run(recorder.task());
        return {recorder.messages()};
    }

    // Every file below the temporary folder but those given.
    static QStringList filesLeft(const QStringList& expected)
    {
        QStringList files;
        QDirIterator it(QDir::tempPath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!expected.contains(file))
                files << file;
        }
        return files;
    }

    QTemporaryDir m_docs;
    ConversionTask m_task;
};

// The up-front sum took each of these pages at its decoded colour size and
// refused the document; held compressed they take a small part of the tmpfs.
TEST_F(MemoryLimitTest, SixHundredTextPagesConvertWithTheTemporaryFolderOnASmallTmpfs)
{
    if (!inTmpfs())
        return runInTmpfs(QStringLiteral("512m"));
    expectTmpfs();
    const TestPdf pdf = textDocument(600);
    pdf.save(m_task.Source);
    const PageMemory::Space space = PageMemory::available();
    ASSERT_GT(600 * colourPageBytes(pdf.pages[0]), space.heap + space.disk) << "the old sum would have fitted";

    const Conversion result = convert();
    ASSERT_TRUE(result.startsWorker()) << result.lastLog().toStdString();
    EXPECT_GT(QFileInfo(m_task.tempSaveName).size(), 0);
    EXPECT_TRUE(QFileInfo::exists(m_task.tempSaveName2));
}

// Held pages that outgrow the tmpfs end the document at the first page that
// no longer fits, and nothing of the conversion stays behind.
TEST_F(MemoryLimitTest, PagesBeyondTheRoomLeftEndTheDocumentAtTheFirstThatDoesNotFit)
{
    if (!inTmpfs())
        return runInTmpfs(QStringLiteral("512m"));
    expectTmpfs();
    textDocument(600).save(m_task.Source);

    // What each page takes while it is held.
    std::vector<quint64> held;
    {
        RecordingTask recorder;
        TPDFToTiff renderer;
        renderer.task = &recorder.task();
        ASSERT_TRUE(renderer.PDFRenderFromFile(m_task.Source));
        for (const PageImage& page : renderer.pages())
            held.push_back(page.compressed->size());
    }
    ASSERT_EQ(held.size(), 600u);

    // A file leaves the tmpfs room for about half of the pages.
    quint64 half = 0;
    for (size_t i = 0; i < 300; ++i)
        half += held[i];
    const QString filler = QDir::temp().filePath(QStringLiteral("filler"));
    {
        struct statvfs info {};
        ASSERT_EQ(statvfs(QFile::encodeName(QDir::tempPath()).constData(), &info), 0);
        const quint64 free = quint64(info.f_bavail) * info.f_frsize;
        ASSERT_GT(free, half);
        const int fd = ::open(QFile::encodeName(filler).constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(posix_fallocate(fd, 0, off_t(free - half)), 0);
        ::close(fd);
    }
    const PageMemory::Space space = PageMemory::available();
    ASSERT_GT(space.heap, space.disk) << "the tmpfs is the smaller figure";
    const quint64 room = space.disk;
    int firstTooMany = 0;
    quint64 sum = 0;
    while (sum <= room)
        sum += held[size_t(firstTooMany++)];

    const QStringList before = filesLeft({});
    const Conversion result = convert();
    EXPECT_FALSE(result.startsWorker());
    const QString expected = QStringLiteral("Not enough memory to hold page %1: the pages up to it need ").arg(firstTooMany);
    EXPECT_TRUE(result.lastLog().startsWith(expected)) << result.lastLog().toStdString() << "\nexpected: " << expected.toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_task.tempSaveName));
    EXPECT_FALSE(QFileInfo::exists(m_task.tempSaveName2));
    EXPECT_EQ(filesLeft(before), QStringList()) << "no file of the conversion stays behind";
}

// A page whose image alone would not fit is refused before the engine draws
// it; the pages before it were rendered, and nothing is written.
TEST_F(MemoryLimitTest, APageTooLargeForWhatIsLeftIsRefusedBeforeItIsDrawn)
{
    if (!inTmpfs())
        return runInTmpfs(QStringLiteral("512m"));
    expectTmpfs();
    TestPdf pdf = textDocument(4);
    // 200 by 200 inches: 10.8 GB in colour, more than the heap budget or the tmpfs.
    pdf.pages[2].width = pdf.pages[2].height = 14400;
    pdf.save(m_task.Source);

    const Conversion result = convert();
    EXPECT_FALSE(result.startsWorker());
    EXPECT_TRUE(result.lastLog().startsWith(QStringLiteral("Not enough memory for page 3: its image needs 10.8 GB, ")))
        << result.lastLog().toStdString();
    std::vector<int> progress;
    for (const auto& message : result.messages)
        if (message.MsgID == MSG_PROGRESS)
            progress.push_back(message.MsgData.toInt());
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(QFileInfo::exists(m_task.tempSaveName));
}

// A page object that is not a page, with every offset of the file kept.
QByteArray withBrokenPage(const TestPdf& pdf, const std::string& marker)
{
    QByteArray bytes = pdf.build();
    const qsizetype at = bytes.indexOf(QByteArray::fromStdString(marker));
    const qsizetype start = bytes.lastIndexOf(" obj", at) + 4;
    const qsizetype end = bytes.indexOf("endobj", at);
    QByteArray replacement(end - start, ' ');
    replacement.replace(1, 2, "42");
    return bytes.replace(start, end - start, replacement);
}

// A broken page ends the document at that page with the engine's line, as any
// failing page does; the pages before it still render.
TEST_F(MemoryLimitTest, ABrokenPageEndsTheDocumentAtItsOwnPage)
{
    TestPdf pdf = textDocument(3);
    // The last one: poppler drops a broken page from its tree, and the pages
    // after it would move up.
    pdf.pages[2].extraPageKeys = "/Broken true";
    QFile file(m_task.Source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(withBrokenPage(pdf, "/Broken true"));
    file.close();

    const Conversion result = convert();
    EXPECT_FALSE(result.startsWorker());
    EXPECT_EQ(result.lastLog().toStdString(), "EditPage: page 3 does not exist");
    std::vector<int> progress;
    for (const auto& message : result.messages)
        if (message.MsgID == MSG_PROGRESS)
            progress.push_back(message.MsgData.toInt());
    EXPECT_EQ(progress, (std::vector<int>{1, 2}));
    EXPECT_FALSE(QFileInfo::exists(m_task.tempSaveName));
}

} // namespace
