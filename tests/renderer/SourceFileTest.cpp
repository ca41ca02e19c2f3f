// Every engine instance of a render reads the file the document was opened
// from: a source replaced or deleted mid-render still renders as it was when
// the render began, and one rewritten in place fails instead of mixing two
// versions. The scripted engine holds its text test until the test has
// changed the file, so the pool's instances open only afterwards.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingTask.h"
#include "TestFiles.h"
#include "renderer/TPDFToTiff.h"

using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

using namespace std::chrono_literals;

const QString kFake = QStringLiteral(FAKE_DYNAPDF_DIR "/dynapdf.so");
const QByteArray kFirstVersion = "version 1\n";

QStringList lines(const QString& path)
{
    QStringList out = QString::fromLatin1(readFile(path)).split(QLatin1Char('\n'));
    out.removeAll(QString());
    return out;
}

struct SourceChange {
    const char* name;
    std::function<void(const QString& source, const QString& folder)> apply;
    bool renders;
};

const SourceChange kChanges[] = {
    {"renamed over",
     [](const QString& source, const QString& folder) {
         const QString other = folder + QStringLiteral("/other.pdf");
         ASSERT_TRUE(writeFile(other, "version 2\n"));
         ASSERT_EQ(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(source).constData()), 0);
     },
     true},
    {"deleted", [](const QString& source, const QString&) { ASSERT_TRUE(QFile::remove(source)); }, true},
    {"rewritten in place, same size", [](const QString& source, const QString&) { ASSERT_TRUE(writeFile(source, "version 2\n")); }, false},
    {"rewritten in place, longer",
     [](const QString& source, const QString&) { ASSERT_TRUE(writeFile(source, "version 2, longer\n")); }, false},
};

class SourceFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_opened = m_dir.filePath(QStringLiteral("opened.log"));
        m_calls = m_dir.filePath(QStringLiteral("calls.log"));
        m_block = m_dir.filePath(QStringLiteral("block"));
        setenv("FAKE_PDF_TEXT", "1,1,1,1", 1);
        setenv("FAKE_PDF_LOG", QFile::encodeName(m_calls).constData(), 1);
        setenv("FAKE_PDF_OPENED", QFile::encodeName(m_opened).constData(), 1);
        setenv("FAKE_PDF_BLOCK", QFile::encodeName(m_block).constData(), 1);
        setenv("FAKE_PDF_BLOCK_AT", "ExtractText", 1);
    }
    void TearDown() override
    {
        for (const char* name : {"FAKE_PDF_TEXT", "FAKE_PDF_LOG", "FAKE_PDF_OPENED", "FAKE_PDF_BLOCK", "FAKE_PDF_BLOCK_AT"})
            unsetenv(name);
    }

    QTemporaryDir m_dir;
    QString m_opened;
    QString m_calls;
    QString m_block;
};

} // namespace

TEST_F(SourceFileTest, EveryInstanceReadsTheFileTheRenderOpened)
{
    for (const SourceChange& change : kChanges) {
        SCOPED_TRACE(change.name);
        QFile::remove(m_opened);
        QFile::remove(m_calls);
        const QString source = m_dir.filePath(QStringLiteral("Angebot.pdf"));
        ASSERT_TRUE(writeFile(source, kFirstVersion));
        // Written long ago: a rewrite now has another modification time.
        QFile(source).setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
        ASSERT_TRUE(writeFile(m_block, "hold"));

        RecordingTask recorder;
        TPDFToTiff renderer(kFake);
        renderer.task = &recorder.task();
        renderer.setRenderThreads(2);
        auto done = std::async(std::launch::async, [&] { return renderer.PDFRenderFromFile(source); });
        // The document is open and its text test held: the pool has not begun.
        for (int i = 0; i < 500 && lines(m_calls).filter(QStringLiteral("ExtractText")).isEmpty(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(lines(m_opened), QStringList{"version 1"});
        change.apply(source, m_dir.path());
        QFile::remove(m_block);
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready);

        const bool ok = done.get();
        const auto messages = recorder.messages();
        const QString lastLog = messages.empty() ? QString() : messages.back().MsgData.toString();
        EXPECT_EQ(ok, change.renders) << lastLog.toStdString();
        if (change.renders) {
            EXPECT_EQ(renderer.pages().size(), 4u);
            // The text test's instance and each pool instance that got a
            // page (on a busy machine one pool thread may take them all).
            const QStringList opened = lines(m_opened);
            EXPECT_GE(opened.size(), 2);
            EXPECT_EQ(opened, QStringList(opened.size(), QStringLiteral("version 1")));
        } else {
            EXPECT_EQ(lastLog, QStringLiteral("The file was changed while it was being converted"));
        }
    }
}
