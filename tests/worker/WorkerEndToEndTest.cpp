// The real Glimra64 with the real engine module, on TIFFs and metadata files
// made the way the converter makes them.

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BoxWatcher.h"
#include "TestFiles.h"
#include "common/PrivateFolder.h"
#include "platform/CommandLine.h"
#include "platform/Exception.h"
#include "platform/TempFolder.h"
#include "renderer/DocInfoFile.h"
#include "renderer/PageImage.h"
#include "renderer/TiffWriter.h"
#include "shared/LaunchToken.h"
#include "worker/TOcrMain.h"

using papyra::renderer::PageImage;
using papyra::renderer::PageList;
using papyra::shared::LaunchToken;
using papyra::testing::readFile;

namespace {

constexpr double kDpi = 300;
const QString kApp = QStringLiteral(PAPYRA_APP_DIR);

enum class Depth { Bilevel, Grey, Colour };

QImage drawPage(const QStringList& lines, bool colourful)
{
    QImage image(1200, 500, QImage::Format_RGB888);
    image.setDotsPerMeterX(qRound(kDpi / 0.0254));
    image.setDotsPerMeterY(qRound(kDpi / 0.0254));
    image.fill(colourful ? QColor(255, 244, 214) : Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(64);
    painter.setFont(font);
    painter.setPen(colourful ? QColor(20, 40, 150) : Qt::black);
    int y = 130;
    for (const QString& line : lines) {
        painter.drawText(80, y, line);
        y += 120;
    }
    return image;
}

PageImage toPage(const QImage& drawn, Depth depth)
{
    PageImage page;
    page.width = drawn.width();
    page.height = drawn.height();
    page.xResolution = page.yResolution = kDpi;
    if (depth == Depth::Colour) {
        page.bitsPerSample = 8;
        page.samplesPerPixel = 3;
        page.stride = page.width * 3;
        for (int y = 0; y < page.height; ++y)
            page.pixels.insert(page.pixels.end(), drawn.constScanLine(y), drawn.constScanLine(y) + page.stride);
        return page;
    }
    const QImage grey = drawn.convertToFormat(QImage::Format_Grayscale8);
    page.bitsPerSample = depth == Depth::Grey ? 8 : 1;
    page.samplesPerPixel = 1;
    page.stride = depth == Depth::Grey ? page.width : (page.width + 7) / 8;
    page.pixels.assign(static_cast<size_t>(page.stride) * page.height, depth == Depth::Grey ? 0 : 0xFF);
    for (int y = 0; y < page.height; ++y) {
        const uchar* row = grey.constScanLine(y);
        std::uint8_t* out = page.pixels.data() + static_cast<size_t>(y) * page.stride;
        for (int x = 0; x < page.width; ++x) {
            if (depth == Depth::Grey)
                out[x] = row[x];
            else if (row[x] < 128) // 1 = white, so a dark pixel clears its bit
                out[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
        }
    }
    return page;
}

// An A4 page at 300 dpi full of text lines: long enough to recognise that a
// cancel surely meets it under way.
QImage drawFullPage(int number)
{
    QImage image(2480, 3508, QImage::Format_RGB888);
    image.setDotsPerMeterX(qRound(kDpi / 0.0254));
    image.setDotsPerMeterY(qRound(kDpi / 0.0254));
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int line = 0; line < 40; ++line)
        painter.drawText(150, 200 + line * 80,
                         QString::fromUtf8("Seite %1, Zeile %2: Die Prüfung der Unterlagen ergab nichts.")
                             .arg(number)
                             .arg(line + 1));
    return image;
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The id of a process that has ended.
pid_t endedProcessId()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Every entry below folder with its owner mark, size and modification time.
QStringList entriesAsTheyAre(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        const pid_t owner = papyra::common::ownerOf(QFile::encodeName(entry.path()).toStdString(),
                                                    QFile::encodeName(entry.fileName()).toStdString());
        entries << QStringLiteral("%1 owner %2 size %3 modified %4")
                       .arg(QDir(folder).relativeFilePath(entry.filePath()))
                       .arg(owner)
                       .arg(entry.isDir() ? 0 : entry.size())
                       .arg(entry.lastModified().toMSecsSinceEpoch());
    }
    entries.sort();
    return entries;
}

// True once the process's main thread waits in its event loop, so that all
// its main function does before the loop is done. Waits at most timeoutMs.
bool waitUntilIdle(const QProcess& process, int timeoutMs)
{
    const QString syscall = QStringLiteral("/proc/%1/syscall").arg(process.processId());
    const auto polling = [&] {
        QFile file(syscall);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const long number = file.readLine().split(' ').value(0).toLong();
#ifdef SYS_poll
        if (number == SYS_poll)
            return true;
#endif
        return number == SYS_ppoll;
    };
    QElapsedTimer waited;
    waited.start();
    // Twice in a row, a moment apart: a wait inside the start-up is brief.
    int seen = 0;
    while (waited.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        seen = polling() ? seen + 1 : 0;
        if (seen == 2)
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

class WorkerEndToEndTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_source, m_info, m_dest;

    void writeTiff(const PageList& list)
    {
        PageList pages = list;
        try {
            papyra::renderer::writeMultiPageTiff(m_source, pages, [](int) {});
        } catch (const papyra::platform::Exception& e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    void writeInfo()
    {
        papyra::renderer::saveDocInfoFile(
            m_info, {"Producer=Schreibprogramm 3", QString::fromUtf8("Title=Prüfbericht für Größen"),
                     "Company=Velmora", "CreationDate=D:20240315101500", QString::fromUtf8("Creator=Jürgen Writer"),
                     QString::fromUtf8("Author=Zoë Müller"), QString::fromUtf8("Subject=Übersicht der Maße"),
                     "Keywords=OCR, Qualität"});
    }

    QStringList arguments(const QString& dest) const
    {
        return {"Source=" + m_source, "Dest=" + dest, "Info=" + m_info, "PID=" + LaunchToken,
                "I=" + QString::number(QCoreApplication::applicationPid()), "PDFA=Yes"};
    }

    // Runs the worker to its own end; its exit code, or -1 when it did not end.
    // program and its leading arguments may wrap the worker (unshare, say).
    int runWorker(const QStringList& args, int timeoutMs = 120000, const QStringList& wrapper = {},
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess worker;
        worker.setProcessChannelMode(QProcess::ForwardedChannels);
        worker.setProcessEnvironment(environment);
        if (wrapper.isEmpty())
            worker.start(kApp + "/Glimra64", args);
        else
            worker.start(wrapper.first(), wrapper.mid(1) + QStringList{kApp + "/Glimra64"} + args);
        if (!worker.waitForStarted(10000))
            return -1;
        if (!worker.waitForFinished(timeoutMs)) {
            worker.kill();
            worker.waitForFinished();
            return -1;
        }
        return worker.exitStatus() == QProcess::NormalExit ? worker.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(kApp + "/bin/NSOCR.so"))
            QSKIP("the OCR engine module is not built");
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        m_source = m_dir.filePath("5E0A7C.tif");
        m_info = m_dir.filePath("9B31F2.DAT");
        m_dest = m_dir.filePath("Bericht_OCR.pdf");
        QFile::remove(m_dest);
    }

    void makesASearchablePdfWithTheDocumentInformation()
    {
        writeTiff({toPage(drawPage({QString::fromUtf8("Prüfung der Größe"), "Quick brown fox"}, false), Depth::Bilevel),
                   toPage(drawPage({QString::fromUtf8("Übersicht Straße"), "Summary report"}, false), Depth::Grey),
                   toPage(drawPage({QString::fromUtf8("Rechnung für März"), "Invoice total"}, true), Depth::Colour)});
        writeInfo();

        QCOMPARE(runWorker(arguments(m_dest)), 0);

        QVERIFY(QFile::exists(m_dest));
        QVERIFY(!QFile::exists(m_source));
        QVERIFY(!QFile::exists(m_info));

        const QString text = run("pdftotext", {"-enc", "UTF-8", m_dest, "-"});
        for (const char* word : {"Prüfung", "Größe", "Quick", "brown", "Übersicht", "Straße", "Summary", "Rechnung",
                                 "März", "Invoice"})
            QVERIFY2(text.contains(QString::fromUtf8(word)), qPrintable(QString::fromUtf8(word) + " in: " + text));

        const QString info = run("pdfinfo", {"-enc", "UTF-8", "-f", "1", "-l", "3", m_dest});
        const auto field = [&](const QString& name) {
            const QRegularExpression re("^" + name + ":\\s*(.*)$", QRegularExpression::MultilineOption);
            return re.match(info).captured(1).trimmed();
        };
        QCOMPARE(field("Pages"), QString("3"));
        QCOMPARE(field("Title"), QString::fromUtf8("Prüfbericht für Größen"));
        QCOMPARE(field("Author"), QString::fromUtf8("Zoë Müller"));
        QCOMPARE(field("Subject"), QString::fromUtf8("Übersicht der Maße"));
        QCOMPARE(field("Keywords"), QString::fromUtf8("OCR, Qualität"));
        QCOMPARE(field("Creator"), QString::fromUtf8("Jürgen Writer"));
        QCOMPARE(field("Producer"), QString("Velmora Software Tools"));
        for (int page = 1; page <= 3; ++page)
            QCOMPARE(field(QStringLiteral("Page\\s+%1 size").arg(page)), QString("288 x 120 pts"));

        // page num type width height color comp bpc ...
        const QStringList images = run("pdfimages", {"-list", m_dest}).split('\n', Qt::SkipEmptyParts).mid(2);
        QCOMPARE(images.size(), 3);
        const QStringList expected = {"gray 1 1", "gray 1 8", "rgb 3 8"};
        for (int i = 0; i < 3; ++i) {
            const QStringList cols = images[i].simplified().split(' ');
            QVERIFY2(cols.size() > 7, qPrintable(images[i]));
            QCOMPARE(cols[0], QString::number(i + 1));
            QCOMPARE(cols[3] + "x" + cols[4], QString("1200x500"));
            QCOMPARE(QStringList(cols.mid(5, 3)).join(' '), expected[i]);
        }
    }

    void failuresEndWithExitCodeOneAndRemoveTheTemporaryFiles_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::newRow("destination exists") << "exists";
        QTest::newRow("unreadable TIFF") << "garbage";
        QTest::newRow("missing destination folder") << "missing folder";
        QTest::newRow("TIFF cut short") << "cut";
    }

    void failuresEndWithExitCodeOneAndRemoveTheTemporaryFiles()
    {
        QFETCH(QString, case_);
        QString dest = m_dest;
        if (case_ == "garbage") {
            QFile tiff(m_source);
            QVERIFY(tiff.open(QIODevice::WriteOnly));
            tiff.write("II*\0 this is no image at all");
        } else if (case_ == "cut") {
            // What a full disk or a crash during the converter's write leaves:
            // the first pages whole, the directory chain broken off.
            PageList pages;
            for (int page = 1; page <= 6; ++page)
                pages.push_back(toPage(drawPage({QStringLiteral("Seite %1").arg(page)}, false), Depth::Grey));
            writeTiff(pages);
            QFile tiff(m_source);
            QVERIFY(tiff.resize(tiff.size() / 2));
        } else {
            writeTiff({toPage(drawPage({"Short page"}, false), Depth::Bilevel)});
        }
        if (case_ == "exists") {
            QFile earlier(m_dest);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier result");
        }
        if (case_ == "missing folder")
            dest = m_dir.filePath("no such folder/Bericht_OCR.pdf");
        writeInfo();

        // In-process: the failure box waits to be confirmed, which only a
        // display can do for the program itself.
        BoxWatcher boxes;
        std::optional<int> exitRequested;
        QElapsedTimer clock;
        clock.start();
        papyra::worker::TOcrMain form(arguments(dest), kApp + "/bin/NSOCR.so",
                                      [&exitRequested](int code) { exitRequested = code; });
        QTRY_VERIFY_WITH_TIMEOUT(exitRequested.has_value(), 60000);
        QCOMPARE(*exitRequested, 1);
        QCOMPARE(boxes.texts.size(), 1);

        QVERIFY(!QFile::exists(m_source));
        QVERIFY(!QFile::exists(m_info));
        if (case_ == "exists") {
            QCOMPARE(readFile(m_dest), QByteArray("earlier result"));
            QVERIFY2(clock.elapsed() < 10000, "an existing destination stops the worker before any OCR");
        } else {
            QVERIFY(!QFile::exists(dest));
        }
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 case_ == "exists" ? QStringList{"Bericht_OCR.pdf"} : QStringList());
    }

    // Two documents with one destination and no Override: both workers find
    // the name free at their start, the later save must not replace the
    // earlier result.
    void secondWorkerOnTheSameDestinationFailsAndKeepsTheFirstFile()
    {
        QStringList args[2];
        for (int i = 0; i < 2; ++i) {
            m_source = m_dir.filePath(QStringLiteral("worker%1.tif").arg(i));
            m_info = m_dir.filePath(QStringLiteral("worker%1.DAT").arg(i));
            writeTiff({toPage(drawPage({i == 0 ? "Quick brown fox" : "Summary report"}, false), Depth::Bilevel)});
            writeInfo();
            args[i] = arguments(m_dest);
        }
        QProcess workers[2];
        for (int i = 0; i < 2; ++i)
            workers[i].start(kApp + "/Glimra64", args[i]);
        // The winner ends by itself with 0; the loser keeps its failure box
        // open until a user confirms it, which nobody can do offscreen.
        QTRY_VERIFY_WITH_TIMEOUT(workers[0].state() == QProcess::NotRunning
                                     || workers[1].state() == QProcess::NotRunning,
                                 120000);
        QProcess& winner = workers[0].state() == QProcess::NotRunning ? workers[0] : workers[1];
        QProcess& loser = &winner == &workers[0] ? workers[1] : workers[0];
        QCOMPARE(winner.exitStatus(), QProcess::NormalExit);
        QCOMPARE(winner.exitCode(), 0);
        // The loser's inputs are gone once it has failed and shows its box.
        const int loserIndex = &loser == &workers[0] ? 0 : 1;
        const QString loserTiff = papyra::platform::commandLineValue(args[loserIndex], "Source");
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(loserTiff), 120000);
        QTest::qWait(500);
        QCOMPARE(loser.state(), QProcess::Running);
        loser.kill();
        loser.waitForFinished();

        const QString text = run("pdftotext", {m_dest, "-"});
        QVERIFY2(text.contains("brown") != text.contains("Summary"), qPrintable(text));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"Bericht_OCR.pdf"});
    }

    // Leptonica's G4 encoding of 1-bit pages took a temporary file in /tmp,
    // whatever TMPDIR said: with /tmp unwritable the worker must not care.
    void bilevelPagesNeedNothingOfTmp()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable("unshare").isEmpty())
            QSKIP("needs root and unshare to give the worker a /tmp of its own");
        // Outside /tmp, which the worker may read (the build may lie there) but
        // not write.
        QTemporaryDir outside(QStringLiteral("/var/tmp/papyra-no-tmp-XXXXXX"));
        QVERIFY(outside.isValid());
        m_source = outside.filePath("5E0A7C.tif");
        m_info = outside.filePath("9B31F2.DAT");
        const QString dest = outside.filePath("Bericht_OCR.pdf");
        writeTiff({toPage(drawPage({"Quick brown fox"}, false), Depth::Bilevel)});
        writeInfo();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", outside.filePath("tmp"));

        const QStringList readOnlyTmp = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                         "mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && exec \"$@\"", "sh"};
        QCOMPARE(runWorker(arguments(dest), 120000, readOnlyTmp, environment), 0);

        QVERIFY(run("pdftotext", {dest, "-"}).contains("brown"));
        QVERIFY(run("pdfimages", {"-list", dest}).contains("ccitt"));
        QCOMPARE(QDir(outside.filePath(QStringLiteral("tmp/papyra-%1").arg(::getuid())))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // True once process holds a file open in folder other than the given ones:
    // the document it is writing. Waits at most timeoutMs.
    static bool waitUntilWriting(const QProcess& process, const QString& folder, const QStringList& inputs,
                                 int timeoutMs)
    {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(process.processId());
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs && process.state() == QProcess::Running) {
            for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                char target[4096];
                const ssize_t length = ::readlink(QFile::encodeName(fds + '/' + fd).constData(), target, sizeof target);
                const QString path = length > 0 ? QFile::decodeName(QByteArray(target, int(length))) : QString();
                if (path.startsWith(folder + '/') && !inputs.contains(path))
                    return true;
            }
            QThread::usleep(200);
        }
        return false;
    }

    // A worker killed while it recognises or while it saves leaves no partial
    // document at the destination, and what it left in its private folder
    // goes at the next start.
    void killedWorkerLeavesNoPartialDocument_data()
    {
        QTest::addColumn<bool>("duringSave");
        QTest::newRow("while recognising") << false;
        QTest::newRow("while saving") << true;
    }

    void killedWorkerLeavesNoPartialDocument()
    {
        QFETCH(bool, duringSave);
        QTemporaryDir tmp;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", tmp.path());
        const QString privateFolder = tmp.filePath(QStringLiteral("papyra-%1").arg(::getuid()));
        PageList pages;
        for (int page = 1; page <= 3; ++page)
            pages.push_back(toPage(drawFullPage(page), Depth::Bilevel));
        writeTiff(pages);
        writeInfo();

        QProcess worker;
        worker.setProcessEnvironment(environment);
        worker.start(kApp + "/Glimra64", arguments(m_dest));
        QVERIFY(worker.waitForStarted());
        if (duringSave)
            QVERIFY(waitUntilWriting(worker, m_dir.path(), {m_source, m_info}, 120000));
        else
            QTest::qWait(1500);
        QCOMPARE(worker.state(), QProcess::Running);
        worker.kill(); // SIGKILL
        QVERIFY(worker.waitForFinished(10000));

        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({QFileInfo(m_source).fileName(), QFileInfo(m_info).fileName()}));
        QVERIFY2(!QDir(privateFolder).isEmpty(), "the killed worker's own folder is left");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        papyra::platform::TempFolder::removeLeftovers();
        qunsetenv("TMPDIR");
        QCOMPARE(QDir(privateFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QFile::remove(m_source);
        QFile::remove(m_info);
    }

    // The window's cancel button with the real engine: the click returns once
    // recognition has stopped, and nothing of the document is left behind.
    void cancelDuringOcrStopsPromptlyAndLeavesNothing()
    {
        PageList pages;
        for (int page = 1; page <= 8; ++page)
            pages.push_back(toPage(drawFullPage(page), Depth::Grey));
        writeTiff(pages);
        writeInfo();
        BoxWatcher boxes;
        std::optional<int> exitRequested;
        papyra::worker::TOcrMain form(arguments(m_dest), kApp + "/bin/NSOCR.so",
                                      [&exitRequested](int code) { exitRequested = code; });
        form.show();

        QTRY_VERIFY_WITH_TIMEOUT(form.Button1->isEnabled() && form.ProgressBar1->value() > 0, 60000);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString("cancel took %1 ms").arg(clock.elapsed())));

        QVERIFY(!form.HasTask());
        QVERIFY(!QFile::exists(m_dest));
        QVERIFY(!QFile::exists(m_source));
        QVERIFY(!QFile::exists(m_info));
        QTRY_VERIFY_WITH_TIMEOUT(exitRequested.has_value(), 5000);
        QCOMPARE(*exitRequested, 0);
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // The private folder below tmpDir, as both programs make it, with its
    // cache folder.
    static QString makePrivateFolder(const QString& tmpDir)
    {
        const QString folder = tmpDir + QStringLiteral("/papyra-%1").arg(::getuid());
        if (!QDir().mkpath(folder + "/PAPYRACache")
            || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return {};
        return folder;
    }

    // What runs of process `ended` left in folder: a worker's own folder, a
    // TIFF marked on the file and one half written, marked in its name.
    static QStringList makeLeftovers(const QString& folder, pid_t ended)
    {
        const QString pid = QString::number(ended);
        const QString worker = folder + "/ocr.p" + pid + ".Ab12Cd";
        const QString marked = folder + "/PAPYRACache/0C11AA.tif";
        const QString named = folder + "/PAPYRACache/.1D22BB.tif.p" + pid + ".Xy34Zw";
        if (!QDir().mkpath(worker) || !papyra::testing::writeFile(marked, "II*\0")
            || !papyra::testing::writeFile(named, "II*\0")
            || !papyra::common::markOwner(QFile::encodeName(marked).toStdString(), ended))
            return {};
        return {worker, marked, named};
    }

    // At its start an accepted worker takes over its TIFF and metadata file,
    // whose converter has ended, before it clears away what ended runs left:
    // it still reads them, and only the leftovers go.
    void acceptedStartTakesOverItsInputsBeforeTheCleanUp()
    {
        QTemporaryDir tmp;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", tmp.path());
        const QString folder = makePrivateFolder(tmp.path());
        QVERIFY(!folder.isEmpty());
        const pid_t ended = endedProcessId();
        const QStringList leftovers = makeLeftovers(folder, ended);
        QVERIFY(!leftovers.isEmpty());
        const QString liveWorker = folder + "/ocr.p" + QString::number(QCoreApplication::applicationPid()) + ".Ab12Cd";
        QVERIFY(QDir().mkpath(liveWorker));
        m_source = folder + "/PAPYRACache/5E0A7C.tif";
        m_info = folder + "/PAPYRACache/9B31F2.DAT";
        writeTiff({toPage(drawPage({"Quick brown fox"}, false), Depth::Bilevel)});
        writeInfo();
        for (const QString& input : {m_source, m_info})
            QVERIFY(papyra::common::markOwner(QFile::encodeName(input).toStdString(), ended));

        QCOMPARE(runWorker(arguments(m_dest), 60000, {}, environment), 0);

        QVERIFY(run("pdftotext", {m_dest, "-"}).contains("brown"));
        for (const QString& leftover : leftovers)
            QVERIFY2(!QFileInfo::exists(leftover), qPrintable(leftover));
        QVERIFY(QFileInfo::exists(liveWorker));
    }

    // A start the worker refuses touches no file: the files its command line
    // names may be a running worker's, and what an ended run left is for an
    // accepted start to clear away.
    void refusedStartTouchesNoFile_data()
    {
        QTest::addColumn<bool>("namesFiles");
        QTest::addColumn<QString>("token"); // null: no PID item
        QTest::newRow("wrong token") << true << LaunchToken.toUpper();
        QTest::newRow("no token") << true << QString();
        QTest::newRow("no arguments") << false << QString();
    }

    void refusedStartTouchesNoFile()
    {
        QFETCH(bool, namesFiles);
        QFETCH(QString, token);
        QTemporaryDir tmp;
        QTemporaryDir runtime; // else Qt makes its runtime folder in $TMPDIR
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", tmp.path());
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        const QString folder = makePrivateFolder(tmp.path());
        QVERIFY(!folder.isEmpty());
        QProcess running; // the worker these inputs belong to
        running.start("sleep", {"60"});
        QVERIFY(running.waitForStarted());
        const auto stopRunning = qScopeGuard([&running] {
            running.kill();
            running.waitForFinished();
        });
        m_source = folder + "/PAPYRACache/5E0A7C.tif";
        m_info = folder + "/PAPYRACache/9B31F2.DAT";
        writeTiff({toPage(drawPage({"Quick brown fox"}, false), Depth::Bilevel)});
        writeInfo();
        for (const QString& input : {m_source, m_info})
            QVERIFY(papyra::common::markOwner(QFile::encodeName(input).toStdString(), pid_t(running.processId())));
        QVERIFY(!makeLeftovers(folder, endedProcessId()).isEmpty());
        const QStringList before = entriesAsTheyAre(tmp.path());

        QStringList args;
        if (namesFiles) {
            args = arguments(m_dest);
            args.removeIf([](const QString& arg) { return arg.startsWith("PID="); });
            if (!token.isNull())
                args << "PID=" + token;
        }
        QProcess worker;
        worker.setProcessEnvironment(environment);
        worker.start(kApp + "/Glimra64", args);
        QVERIFY(worker.waitForStarted(10000));
        if (namesFiles) {
            QVERIFY(worker.waitForFinished(30000));
            QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
            QCOMPARE(worker.exitCode(), 0);
        } else {
            // The window asks for the converter and waits for a user.
            QVERIFY(waitUntilIdle(worker, 30000));
            worker.kill();
            QVERIFY(worker.waitForFinished(10000));
        }

        QCOMPARE(entriesAsTheyAre(tmp.path()), before);
        QVERIFY(!QFileInfo::exists(m_dest));
    }

    // Arguments Qt would take as its own count like any other: one without
    // an equals sign leaves the token unmatched, and the worker ends at once.
    void qtOptionsAreArgumentsToo_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("-reverse") << QStringList{"-reverse"};
        QTest::newRow("-stylesheet x") << QStringList{"-stylesheet", "x"};
    }

    void qtOptionsAreArgumentsToo()
    {
        QFETCH(QStringList, args);
        QCOMPARE(runWorker(args, 10000), 0);
    }
};

int main(int argc, char* argv[])
{
    // A UTF-8 locale for the metadata file and for the worker, which inherits it.
    qputenv("LC_ALL", "C.UTF-8");
    QApplication app(argc, argv);
    WorkerEndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WorkerEndToEndTest.moc"
