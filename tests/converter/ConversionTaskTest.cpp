// The conversion of one document and the queue of waiting files, without a
// window: what the form relies on when it hands them the work.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingTask.h"
#include "TestPdf.h"
#include "converter/ConversionQueue.h"
#include "converter/ConversionTask.h"
#include "renderer/ConverterTaskMsg.h"
#include "shared/ClientRoutines.h"
#include "shared/LaunchToken.h"

using namespace papyra::converter;
using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

class ConversionTaskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The cache folder lies in a temporary folder of this run's own.
        s_temp = new QTemporaryDir;
        qputenv("TMPDIR", QFile::encodeName(s_temp->path()));
    }
    static void TearDownTestSuite()
    {
        delete s_temp;
        s_temp = nullptr;
    }

    void SetUp() override
    {
        const QString cache = papyra::shared::GetCacheDir();
        ASSERT_FALSE(cache.isEmpty());
        m_conversion.tempSaveName = cache + "/task.tif";
        m_conversion.tempSaveName2 = cache + "/task.DAT";
        m_conversion.newFileName = m_docs.filePath("scan_OCR.pdf");
        m_conversion.Source = m_docs.filePath("scan.pdf");
    }
    void TearDown() override
    {
        QFile::remove(m_conversion.tempSaveName);
        QFile::remove(m_conversion.tempSaveName2);
    }

    std::vector<papyra::platform::OmniMessage> run()
    {
        RecordingTask recorder;
        m_conversion.run(recorder.task());
        return recorder.messages();
    }

    static QTemporaryDir* s_temp;
    QTemporaryDir m_docs;
    ConversionTask m_conversion;
};

QTemporaryDir* ConversionTaskTest::s_temp = nullptr;

TestPdf onePage(bool blank)
{
    TestPdf pdf;
    TestPage page;
    if (!blank)
        page.lines = {"Rechnung 2024", "Betrag 120 Euro"};
    pdf.pages.push_back(page);
    return pdf;
}

TEST_F(ConversionTaskTest, ExistingDestinationIsReportedAndNothingIsWritten)
{
    onePage(false).save(m_conversion.Source);
    QFile destination(m_conversion.newFileName);
    ASSERT_TRUE(destination.open(QIODevice::WriteOnly));
    destination.close();

    const auto messages = run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].MsgID, MSG_LOG);
    EXPECT_EQ(messages[0].MsgData.toString(), m_conversion.newFileName + " existiert bereits..");
    EXPECT_TRUE(QDir(papyra::shared::GetCacheDir()).isEmpty(QDir::Files | QDir::Hidden));
}

TEST_F(ConversionTaskTest, WrittenDocumentEndsWithTheWorkersArguments)
{
    onePage(false).save(m_conversion.Source);

    const auto messages = run();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().MsgID, MSG_STARTWORKER);
    const QString expected = QStringLiteral("Source=\"%1\" Dest=\"%2\" Info=\"%3\" PID=\"%4\" I=%5 PDFA=Yes")
                                 .arg(m_conversion.tempSaveName, m_conversion.newFileName, m_conversion.tempSaveName2,
                                      papyra::shared::LaunchToken)
                                 .arg(QCoreApplication::applicationPid());
    EXPECT_EQ(messages.back().MsgData.toString(), expected);
    EXPECT_TRUE(QFile::exists(m_conversion.tempSaveName));
    EXPECT_TRUE(QFile::exists(m_conversion.tempSaveName2));
}

// No page remains, so no TIFF; the worker is still started and reports it.
TEST_F(ConversionTaskTest, BlankDocumentWithRemovalStillStartsTheWorker)
{
    onePage(true).save(m_conversion.Source);
    m_conversion.RemoveBlankPage = true;

    const auto messages = run();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().MsgID, MSG_STARTWORKER);
    EXPECT_FALSE(QFile::exists(m_conversion.tempSaveName));
    EXPECT_TRUE(QFile::exists(m_conversion.tempSaveName2));
}

TEST(ConversionQueue, NumbersWaitingFilesAndCountsThoseDropped)
{
    ConversionQueue queue;
    EXPECT_EQ(queue.append({"/a.pdf", "/b.pdf"}),
              (QStringList{"In Warteschlange: /a.pdf (1 wartend)", "In Warteschlange: /b.pdf (2 wartend)"}));
    EXPECT_EQ(queue.append({"/c.pdf"}), QStringList{"In Warteschlange: /c.pdf (3 wartend)"});
    EXPECT_EQ(queue.takeFirst(), "/a.pdf");
    EXPECT_EQ(queue.clear(), "Warteschlange geleert: 2 Dateien nicht konvertiert");
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.clear(), QString());
    queue.append({"/d.pdf"});
    EXPECT_EQ(queue.clear(), "Warteschlange geleert: 1 Datei nicht konvertiert");
}

} // namespace
