/*
 * Drives the converter form end to end through ConverterDriver: files are dropped or chosen in the
 * open dialog, conversions run, and the worker beside the test binary is a shell script that
 * appends its argv and a "--" line to the file named by PAPYRA_FAKE_WORKER_LOG, which workerStarts
 * reads back. main points TMPDIR, the settings store and that log at a private temporary home
 * before QApplication exists. initTestCase links the build's PDF engine module into the program
 * folder. init rewrites the script, empties the log and cache folder and builds a fresh form and
 * driver, which cleanup destroys again. The tests cover names and worker arguments, queue order,
 * refusals before rendering, progress, closing mid-render and missing workers or temporary
 * folders.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <tiffio.h>

#include "ConverterDriver.h"
#include "PdfFixtures.h"
#include "TestPdf.h"
#include "converter/TMainFm.h"
#include "platform/ApplicationTitle.h"
#include "platform/DropFileTarget.h"
#include "renderer/ConverterTaskMsg.h"
#include "renderer/DetachedThread.h"
#include "shared/ClientRoutines.h"
#include "shared/LaunchToken.h"

using papyra::converter::TMainFm;
using papyra::platform::OmniMessage;
using papyra::testing::ConverterDriver;
using namespace papyra::renderer;

namespace {

// Stands in for the worker beside the program: it writes its arguments, one
// a line, to the file the test names, and leaves the temporary files alone.
const QByteArray kFakeWorker = "#!/bin/sh\n"
                               "{ for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } "
                               ">> \"$PAPYRA_FAKE_WORKER_LOG\"\n";

// Anchored upper-case hex in 8-4-4-4-12 groups; the temporary files' base names must match it
// whole, so lower case or braces would fail.
const QRegularExpression kGuidName(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString workerPath()
{
    // The form starts the worker from the program folder under this name; the missing-worker test
    // shows the name again in the box text.
    return appDir() + "/Glimra64";
}

// One start of the fake worker: its argv[0] and its arguments.
using WorkerStart = QStringList;

// Each "--" line closes one start and empty lines are skipped, including the one after the final
// newline; lines after the last "--" are not counted. A log that cannot be opened, as after init
// removes it, gives an empty list.
QList<WorkerStart> workerStarts()
{
    QFile file(qEnvironmentVariable("PAPYRA_FAKE_WORKER_LOG"));
    QList<WorkerStart> starts;
    if (!file.open(QIODevice::ReadOnly))
        return starts;
    WorkerStart current;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line == "--") {
            starts << current;
            current.clear();
        } else if (!line.isEmpty()) {
            current << line;
        }
    }
    return starts;
}

// Matches name plus '=', so "I" never matches "Info=..."; for "Dest=/d/a_OCR.pdf" and "Dest" it
// returns "/d/a_OCR.pdf". An absent argument and an empty value both give an empty string.
QString argument(const WorkerStart& start, const QString& name)
{
    for (const QString& arg : start) {
        if (arg.startsWith(name + '='))
            return arg.mid(name.size() + 1);
    }
    return {};
}

// True when `expected` appears in `lines` in this order, other lines between.
bool inOrder(const QStringList& lines, const QStringList& expected)
{
    // Each search starts just after the previous match: lines [a, x, b] hold [a, b] (a at 0, b at
    // 2) but not [b, a], since after b at 2 no a follows. A repeated expected line needs its own
    // later occurrence.
    qsizetype from = 0;
    for (const QString& line : expected) {
        from = lines.indexOf(line, from);
        if (from < 0)
            return false;
        ++from;
    }
    return true;
}

QStringList cacheFiles()
{
    // File names only, without the folder, hidden ones included; init empties the folder so counts
    // hold for one test.
    return QDir(papyra::shared::GetCacheDir()).entryList(QDir::Files | QDir::Hidden);
}

QByteArray smallScan(int pages = 1)
{
    // Every page is a bilevel A6 scan reading "Seite n", counting from 1; the title gives the
    // document an info entry. The progress test uses three pages.
    QList<papyra::testing::PdfPage> list;
    for (int i = 0; i < pages; ++i) {
        papyra::testing::PdfPage page;
        page.image = papyra::testing::renderScan({QStringLiteral("Seite %1").arg(i + 1)},
                                                 papyra::testing::ScanKind::Bilevel, papyra::testing::kA6Points, 100);
        list << page;
    }
    papyra::testing::PdfDocInfo info;
    info.title = QStringLiteral("Titel");
    return papyra::testing::makePdf(list, info);
}

} // namespace

// A Qt Test class: the private slots run in declared order, each wrapped by init and cleanup, and
// the _data slots feed rows to the test of the same name.
class ConversionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dropStartsTaskWithNamesAndWorkerArguments_data();
    void dropStartsTaskWithNamesAndWorkerArguments();
    void dropIsCopyNeverMoveAndRefusedWhileConverting();
    void droppedFilesConvertOneAfterAnother();
    void buttonWhileConvertingQueuesInsteadOfStartingTask();
    void cancelledDialogChangesNothing();
    void filesChosenInTheOpenDialogAreConverted();
    void openDialogStartsEmptyInTheLastFolder();
    void clearingTheQueueLetsTheRunningConversionFinish();
    void taskMessagesDriveLogAndProgressBar();
    void progressRunsThroughPagesThenTiffAndEndsAtZero();
    void blankPagesGoOnlyWithTheOption_data();
    void blankPagesGoOnlyWithTheOption();
    void existingDestinationIsReportedWithoutTemporaryFiles();
    void pathWithDoubleQuoteIsRefusedBeforeRendering();
    void longPathsReachTheWorkerAndTooLongOnesAreRefusedBeforeRendering();
    void destinationNamesTooLongForTheFileSystemAreRefusedBeforeRendering_data();
    void destinationNamesTooLongForTheFileSystemAreRefusedBeforeRendering();
    void closingStopsAPageThatWouldNeverEnd();
    void closingDoesNotWaitForALibraryCallThatDoesNotReturn();
    void closingWhileAQueuedFileStartsStartsNoTask();
    void missingWorkerShowsTheBoxAndKeepsTheFiles();
    void workerThatCannotStartIsReported();
    void withoutAPrivateFolderNothingIsRenderedAndTheLogSaysWhy_data();
    void withoutAPrivateFolderNothingIsRenderedAndTheLogSaysWhy();

private:
    // Creates missing parent folders, so names with subfolders work; returns an empty string when
    // the write fails, which the name-length test checks.
    QString makeSource(const QString& name, const QByteArray& pdf = smallScan());
    // Presses the convert button and picks the files of the documents' folder
    // in the open dialog, or cancels it when there are none.
    void choose(const QStringList& names);

    // Rebuilt for every test by init; the driver is constructed from a reference to the form,
    // which is why cleanup drops it before the form.
    std::unique_ptr<QTemporaryDir> m_docs;
    std::unique_ptr<TMainFm> m_form;
    std::unique_ptr<ConverterDriver> m_driver;
};

void ConversionTest::initTestCase()
{
    // The program's folder: the PDF engine module of the build and the fake worker.
    const QString module = appDir() + "/dynapdf.so";
    // QFile::link does not overwrite an existing entry, so any earlier link is removed first.
    QFile::remove(module);
    QVERIFY(QFile::link(QStringLiteral(PAPYRA_APP_DIR "/dynapdf.so"), module));
}

void ConversionTest::init()
{
    // Rewritten each test because some tests delete it or take its execute bit; the permissions
    // leave it executable by its owner only.
    QVERIFY(papyra::testing::writeFile(workerPath(), kFakeWorker));
    QVERIFY(QFile::setPermissions(workerPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Emptying the log and cache folder here means workerStarts and cacheFiles count only this
    // test's starts and files.
    QFile::remove(qEnvironmentVariable("PAPYRA_FAKE_WORKER_LOG"));
    for (const QString& file : cacheFiles())
        QFile::remove(papyra::shared::GetCacheDir() + "/" + file);

    m_docs = std::make_unique<QTemporaryDir>();
    m_form = std::make_unique<TMainFm>();
    m_form->Timer1->stop(); // no update check over the network
    m_form->FileNameCheckBox->setChecked(false); // the store keeps it from the last test
    m_driver = std::make_unique<ConverterDriver>(*m_form);
    // Shown because tests check visibility, such as the list box appearing and the form closing.
    m_form->show();
}

void ConversionTest::cleanup()
{
    // Driver first, then form, then the documents folder the form's files lie in.
    m_driver.reset();
    m_form.reset();
    m_docs.reset();
}

QString ConversionTest::makeSource(const QString& name, const QByteArray& pdf)
{
    const QString path = m_docs->filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!papyra::testing::writeFile(path, pdf))
        return {};
    return path;
}

void ConversionTest::choose(const QStringList& names)
{
    m_form->ConvertPDF->trigger();
    QFileDialog* dialog = m_form->OpenDialog;
    QVERIFY(dialog->isVisible());
    if (names.isEmpty()) {
        dialog->reject();
        return;
    }
    // The quoted names are resolved in this folder.
    dialog->setDirectory(m_docs->path());
    // The dialog keeps its last selection; a user picking new files replaces it.
    for (auto* view : dialog->findChildren<QAbstractItemView*>())
        view->clearSelection();
    // Typed into the name field as a user selecting several files would.
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"" + names.join("\" \"") + "\"");
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog checks the files exist
    // A dialog still open means a name was refused.
    QVERIFY(!dialog->isVisible());
}

void ConversionTest::dropStartsTaskWithNamesAndWorkerArguments_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("originalName");
    QTest::addColumn<QString>("destination");
    // With the check box off the suffix is _OCR, with it on _ORG; it goes before the extension,
    // whose case stays, and the subfolder is kept.
    QTest::newRow("_OCR") << "Scan.pdf" << false << "Scan_OCR.pdf";
    QTest::newRow("_ORG with the option") << "Scan.pdf" << true << "Scan_ORG.pdf";
    QTest::newRow("blanks and umlauts") << "Meine Scans/Brief an Jörg.PDF" << false << "Meine Scans/Brief an Jörg_OCR.PDF";
}

void ConversionTest::dropStartsTaskWithNamesAndWorkerArguments()
{
    QFETCH(QString, name);
    QFETCH(bool, originalName);
    QFETCH(QString, destination);
    const QString source = makeSource(name);
    m_form->FileNameCheckBox->setChecked(originalName);

    // A copy drop is accepted, and the list box appears with the first log line.
    QCOMPARE(m_driver->drop({source}), Qt::CopyAction);
    QVERIFY(m_form->cxListBox->isVisible());
    QVERIFY(m_driver->waitUntilIdleAfter(1, 30000));
    QCOMPARE(m_driver->taskNames(), QStringList{"PDF2Tiff"});
    // Retried because the worker's log line can arrive after the task has ended.
    QTRY_COMPARE(workerStarts().size(), 1);

    const WorkerStart start = workerStarts().first();
    // argv[0] and six arguments, in the order Source, Dest, Info, PID, I, PDFA=Yes.
    QCOMPARE(start.size(), 7);
    QCOMPARE(start[0], workerPath());
    QCOMPARE(start[1].section('=', 0, 0), QStringLiteral("Source"));
    QCOMPARE(start[2].section('=', 0, 0), QStringLiteral("Dest"));
    QCOMPARE(start[3].section('=', 0, 0), QStringLiteral("Info"));
    QCOMPARE(argument(start, "Dest"), m_docs->filePath(destination));
    QCOMPARE(argument(start, "PID"), papyra::shared::LaunchToken);
    QCOMPARE(argument(start, "I"), QString::number(QCoreApplication::applicationPid()));
    QCOMPARE(start[6], QStringLiteral("PDFA=Yes"));

    const QFileInfo tiff(argument(start, "Source"));
    const QFileInfo info(argument(start, "Info"));
    QCOMPARE(tiff.absolutePath(), papyra::shared::GetCacheDir());
    QCOMPARE(info.absolutePath(), papyra::shared::GetCacheDir());
    QCOMPARE(tiff.suffix(), QStringLiteral("tif"));
    QCOMPARE(info.suffix(), QStringLiteral("DAT"));
    QVERIFY2(kGuidName.match(tiff.completeBaseName()).hasMatch(), qPrintable(tiff.fileName()));
    QVERIFY2(kGuidName.match(info.completeBaseName()).hasMatch(), qPrintable(info.fileName()));
    // The TIFF and info files get separate names, not one name with two suffixes.
    QVERIFY(tiff.completeBaseName() != info.completeBaseName());
    // The worker deletes them; the fake one leaves them for us to see.
    QVERIFY(tiff.exists());
    QVERIFY(info.exists());
    // The form logs the source path first.
    QCOMPARE(m_driver->logTexts().first(), source);
}

void ConversionTest::dropIsCopyNeverMoveAndRefusedWhileConverting()
{
    const QString first = makeSource("a.pdf");
    const QString second = makeSource("b.pdf");
    // A drop offering only a move is ignored; one offering link and move is taken as a link and
    // starts the conversion of a.pdf.
    QCOMPARE(m_driver->drop({first}, Qt::MoveAction), Qt::IgnoreAction);
    QCOMPARE(m_driver->drop({first}, Qt::LinkAction | Qt::MoveAction), Qt::LinkAction);

    // Converting: the zone shows no effect, and a drop queues nothing.
    QVERIFY(!m_form->DropFileTarget->Enabled());
    QVERIFY(!m_driver->acceptsDrag({second}));
    QCOMPARE(m_driver->drop({second}), Qt::IgnoreAction);

    // Only after the first task has ended are drags accepted again, and b.pdf was never converted
    // nor logged.
    QVERIFY(m_driver->waitUntilIdleAfter(1, 30000));
    QVERIFY(m_driver->acceptsDrag({second}));
    QTRY_COMPARE(workerStarts().size(), 1);
    QCOMPARE(argument(workerStarts().first(), "Dest"), m_docs->filePath("a_OCR.pdf"));
    QVERIFY(!m_driver->logTexts().contains(second));
}

void ConversionTest::droppedFilesConvertOneAfterAnother()
{
    const QStringList files = {makeSource("c.pdf"), makeSource("a.pdf"), makeSource("b.pdf")};
    QCOMPARE(m_driver->drop(files), Qt::CopyAction);
    // c.pdf starts at once, so only a.pdf and b.pdf are queued, numbered 1 and 2; the order is the
    // drop order, not sorted.
    const QStringList queued = {QStringLiteral("In Warteschlange: %1 (1 wartend)").arg(files[1]),
                                QStringLiteral("In Warteschlange: %1 (2 wartend)").arg(files[2])};
    QVERIFY(inOrder(m_driver->logTexts(), queued));
    QVERIFY(!m_form->DropFileTarget->Enabled());

    QVERIFY(m_driver->waitUntilIdleAfter(3, 60000));
    QVERIFY2(inOrder(m_driver->logTexts(), files), qPrintable(m_driver->logTexts().join('\n')));
    QVERIFY(m_driver->tasksRanOneAfterAnother());
    QTRY_COMPARE(workerStarts().size(), 3);
    QStringList destinations;
    for (const WorkerStart& start : workerStarts())
        destinations << argument(start, "Dest");
    QCOMPARE(destinations, QStringList({m_docs->filePath("c_OCR.pdf"), m_docs->filePath("a_OCR.pdf"),
                                        m_docs->filePath("b_OCR.pdf")}));
    // The bar is back at zero and drops are accepted once the queue has run out.
    QCOMPARE(m_form->ProgressBar->value(), 0);
    QVERIFY(m_driver->acceptsDrag({files[0]}));
}

void ConversionTest::buttonWhileConvertingQueuesInsteadOfStartingTask()
{
    const QStringList files = {makeSource("one.pdf"), makeSource("two.pdf"), makeSource("three.pdf")};
    // The second choice comes while one.pdf converts, so both files are queued behind it and
    // three.pdf converts last.
    choose({"one.pdf"});
    choose({"two.pdf", "three.pdf"});
    // The dialog's choice arrives once the dialog has closed.
    QTRY_VERIFY(inOrder(m_driver->logTexts(), {QStringLiteral("In Warteschlange: %1 (1 wartend)").arg(files[1]),
                                            QStringLiteral("In Warteschlange: %1 (2 wartend)").arg(files[2])}));

    QVERIFY(m_driver->waitUntilIdleAfter(3, 60000));
    QVERIFY(m_driver->tasksRanOneAfterAnother());
    QTRY_COMPARE(workerStarts().size(), 3);
    QCOMPARE(argument(workerStarts().last(), "Dest"), m_docs->filePath("three_OCR.pdf"));
}

void ConversionTest::cancelledDialogChangesNothing()
{
    makeSource("a.pdf");
    choose({});
    // Gives any queued reaction to the dialog time to run before checking that nothing changed.
    QTest::qWait(50);
    QVERIFY(!m_form->cxListBox->isVisible());
    QCOMPARE(m_form->cxListBox->count(), 0);
    QCOMPARE(m_driver->startedTasks(), 0);
    QVERIFY(m_form->DropFileTarget->Enabled());
    QVERIFY(cacheFiles().isEmpty());
}

void ConversionTest::filesChosenInTheOpenDialogAreConverted()
{
    makeSource("erste.pdf");
    makeSource("zweite.pdf");
    choose({"erste.pdf", "zweite.pdf"});
    QVERIFY(m_driver->waitUntilIdleAfter(2, 60000));
    QTRY_COMPARE(workerStarts().size(), 2);
    QCOMPARE(argument(workerStarts()[0], "Dest"), m_docs->filePath("erste_OCR.pdf"));
    QCOMPARE(argument(workerStarts()[1], "Dest"), m_docs->filePath("zweite_OCR.pdf"));
}

// Each time the dialog opens empty, in the folder of the last file chosen or
// dropped; the conversion starts only once the dialog has closed.
void ConversionTest::openDialogStartsEmptyInTheLastFolder()
{
    m_form->ConvertPDF->trigger();
    // With nothing chosen yet the dialog opens in the home folder.
    QCOMPARE(m_form->OpenDialog->directory().absolutePath(), QDir::homePath());
    m_form->OpenDialog->reject();

    makeSource("erste.pdf");
    choose({"erste.pdf"});
    // No task has started right after the dialog closed; the start follows.
    QCOMPARE(m_driver->startedTasks(), 0);
    QVERIFY(m_driver->waitUntilIdleAfter(1, 30000));
    m_form->ConvertPDF->trigger();
    QCOMPARE(m_form->OpenDialog->directory().absolutePath(), m_docs->path());
    // Neither the name field nor the selection keeps erste.pdf from the last choice.
    QCOMPARE(m_form->OpenDialog->findChild<QLineEdit*>("fileNameEdit")->text(), QString());
    QCOMPARE(m_form->OpenDialog->selectedFiles().filter("erste"), QStringList());
    m_form->OpenDialog->reject();

    m_driver->drop({makeSource("Ablage/dritte.pdf")});
    QVERIFY(m_driver->waitUntilIdleAfter(2, 30000));
    m_form->ConvertPDF->trigger();
    // A drop sets the folder too: here the subfolder of the dropped file.
    QCOMPARE(m_form->OpenDialog->directory().absolutePath(), m_docs->filePath("Ablage"));
    m_form->OpenDialog->reject();
}

void ConversionTest::clearingTheQueueLetsTheRunningConversionFinish()
{
    // Disabled with nothing waiting; after dropping three files, one converts and two wait, which
    // enables it.
    QVERIFY(!m_form->m_clearQueueAction->isEnabled());
    const QStringList files = {makeSource("a.pdf"), makeSource("b.pdf"), makeSource("c.pdf")};
    m_driver->drop(files);
    QVERIFY(m_form->m_clearQueueAction->isEnabled());
    m_form->m_clearQueueAction->trigger();

    // Triggering it clears the two waiting files and disables it again; a.pdf keeps converting.
    QVERIFY(!m_form->m_clearQueueAction->isEnabled());
    // A file chosen after the request is not cleared with the others.
    makeSource("d.pdf");
    choose({"d.pdf"});

    QVERIFY(m_driver->waitUntilIdleAfter(2, 30000));
    QTRY_COMPARE(workerStarts().size(), 2);
    QCOMPARE(argument(workerStarts()[0], "Dest"), m_docs->filePath("a_OCR.pdf"));
    // a.pdf and then d.pdf, chosen after the clearing, reached the worker; b.pdf and c.pdf did
    // not.
    QCOMPARE(argument(workerStarts()[1], "Dest"), m_docs->filePath("d_OCR.pdf"));
    QVERIFY(m_driver->logTexts().contains(QStringLiteral("Warteschlange geleert: 2 Dateien nicht konvertiert")));
    QVERIFY(!m_form->m_clearQueueAction->isEnabled());
    QVERIFY(m_driver->acceptsDrag({files[1]}));

    // The next drop starts afresh with an empty queue.
    QCOMPARE(m_driver->drop({files[1]}), Qt::CopyAction);
    QVERIFY(m_driver->waitUntilIdleAfter(3, 30000));
    QTRY_COMPARE(workerStarts().size(), 3);
}

void ConversionTest::taskMessagesDriveLogAndProgressBar()
{
    struct Step {
        quint16 id;
        QVariant value;
        int maximum;
        int position;
    };
    // Each step gives the message and the bar's expected maximum and value. A page count sets the
    // maximum and resets the value to 0; progress is kept within 0 and the maximum, so 9 gives 4
    // and -3 gives 0; a notice or log message, even an empty one, only adds a log line.
    const Step steps[] = {
        {MSG_PAGECOUNT, 4, 4, 0},
        {MSG_PROGRESS, 2, 4, 2},
        {MSG_PROGRESS, 9, 4, 4},   // percentages above the page count: a full bar
        {MSG_PROGRESS, -3, 4, 0},
        {MSG_PAGECOUNT, 2, 2, 0},
        {MSG_PROGRESS, 3, 2, 2},
        {MSG_NOTICE, QStringLiteral("Das PDF enthält bereits Text!"), 2, 2},
        {MSG_LOG, QString(), 2, 2},
    };
    for (const Step& step : steps) {
        // Handed to the form's handler directly, with no sender and no task.
        m_form->OmniEventMonitorTaskMessage(nullptr, OmniMessage{step.id, step.value});
        QCOMPARE(m_form->ProgressBar->maximum(), step.maximum);
        QCOMPARE(m_form->ProgressBar->value(), step.position);
    }
    QCOMPARE(m_driver->logTexts(), QStringList({QStringLiteral("Das PDF enthält bereits Text!"), QString()}));
    // None of these messages starts the worker.
    QCOMPARE(workerStarts().size(), 0);
}

void ConversionTest::progressRunsThroughPagesThenTiffAndEndsAtZero()
{
    const QString source = makeSource("three.pdf", smallScan(3));
    QList<int> positions;
    // valueChanged fires only when the value changes, so repeated values appear once.
    connect(m_form->ProgressBar, &QProgressBar::valueChanged, this, [&](int value) { positions << value; });
    m_driver->drop({source});
    QVERIFY(m_driver->waitUntilIdleAfter(1, 30000));
    QCOMPARE(m_form->ProgressBar->maximum(), 3);
    // Pages 1 to 3, then the TIFF writer's percentages 0, 33, 66 kept within
    // the bar, then the reset at the end of the task.
    QCOMPARE(positions, QList<int>({1, 2, 3, 0, 3, 0}));
}

void ConversionTest::blankPagesGoOnlyWithTheOption_data()
{
    QTest::addColumn<bool>("removeBlankPages");
    QTest::addColumn<int>("tiffPages");
    // Three pages stay without the option; with it only the text page stays.
    QTest::newRow("option off") << false << 3;
    QTest::newRow("option on") << true << 1;
}

void ConversionTest::blankPagesGoOnlyWithTheOption()
{
    QFETCH(bool, removeBlankPages);
    QFETCH(int, tiffPages);
    papyra::testing::PdfPage text;
    text.image = papyra::testing::renderScan(papyra::testing::sampleLines(), papyra::testing::ScanKind::Bilevel,
                                             papyra::testing::kA6Points, 100);
    papyra::testing::PdfPage whiteScan;
    whiteScan.image = papyra::testing::renderScan({}, papyra::testing::ScanKind::Grey, papyra::testing::kA6Points, 100);
    // A white grey scan, a page of text and an empty page, in this order.
    const QString source = makeSource("leer.pdf", papyra::testing::makePdf({whiteScan, text, papyra::testing::PdfPage{}}));
    m_form->BlankPageCheckBox->setChecked(removeBlankPages);

    m_driver->drop({source});
    QVERIFY(m_driver->waitUntilIdleAfter(1, 30000));
    QTRY_COMPARE(workerStarts().size(), 1);
    // The TIFF's page count is its number of directories, read from the file named in the worker's
    // Source argument.
    TIFF* tiff = TIFFOpen(QFile::encodeName(argument(workerStarts().first(), "Source")).constData(), "r");
    QVERIFY(tiff);
    const int pages = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    QCOMPARE(pages, tiffPages);
}

void ConversionTest::existingDestinationIsReportedWithoutTemporaryFiles()
{
    const QString taken = makeSource("taken.pdf");
    QVERIFY(papyra::testing::writeFile(m_docs->filePath("taken_OCR.pdf"), "keep me"));
    const QString other = makeSource("other.pdf");

    m_driver->drop({taken, other});
    QVERIFY(m_driver->waitUntilIdleAfter(2, 60000));
    const QStringList log = m_driver->logTexts();
    // The first file started at once, so only other.pdf was queued.
    QVERIFY(log.contains(QStringLiteral("In Warteschlange: %1 (1 wartend)").arg(other)));
    // The destination is refused before the renderer starts, so it logs no source line.
    QVERIFY2(inOrder(log, {m_docs->filePath("taken_OCR.pdf") + " existiert bereits..", other}),
             qPrintable(log.join('\n')));
    QVERIFY(!log.contains(taken));
    // Only the second document reached the worker, and the first left no file.
    QTRY_COMPARE(workerStarts().size(), 1);
    QCOMPARE(argument(workerStarts().first(), "Dest"), m_docs->filePath("other_OCR.pdf"));
    // The two files are the TIFF and info file of other.pdf.
    QCOMPARE(cacheFiles().size(), 2);
    QFile kept(m_docs->filePath("taken_OCR.pdf"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The file at the destination is left as it was.
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
}

void ConversionTest::pathWithDoubleQuoteIsRefusedBeforeRendering()
{
    const QString source = makeSource("Bericht \"final\".pdf");
    m_driver->drop({source});
    QVERIFY(m_driver->waitUntilIdleAfter(1, 30000));
    const QStringList log = m_driver->logTexts();
    QCOMPARE(log.size(), 1);
    // The one log line names the double quote and the path; nothing reaches the cache folder.
    QVERIFY2(log.first().contains(QStringLiteral("Anführungszeichen")) && log.first().contains(source),
             qPrintable(log.first()));
    QVERIFY(cacheFiles().isEmpty());
    // Gives a worker started by mistake time to write to the log before it is checked.
    QTest::qWait(200);
    QCOMPARE(workerStarts().size(), 0);
}

// A source path of exactly `length` bytes under folders of 200 bytes each.
QString longPath(const QString& base, int length)
{
    // Folders of 201 bytes with their slash are added while more than 250 bytes would remain, and
    // the name fills the rest. For a 20-byte base and 4091: twenty folders give 4040, leaving a
    // 50-byte name, 46 'n' and ".pdf". The name never falls below 50 bytes.
    QString path = base;
    while (length - path.size() - 1 > 250)
        path += "/" + QString(200, QLatin1Char('d'));
    const int nameLength = length - int(path.size()) - 1;
    return path + "/" + QString(nameLength - 4, QLatin1Char('n')) + ".pdf";
}

void ConversionTest::longPathsReachTheWorkerAndTooLongOnesAreRefusedBeforeRendering()
{
    // Destination: the source's path and "_OCR", 4 bytes longer.
    const QString fits = longPath(m_docs->path() + "/a", 4091);
    // The destination of fits is 4095 bytes and is accepted; that of tooLong is 4096 and is
    // refused.
    const QString tooLong = longPath(m_docs->path() + "/b", 4092);
    QCOMPARE(fits.size(), 4091);
    for (const QString& source : {fits, tooLong}) {
        QVERIFY(QDir().mkpath(QFileInfo(source).absolutePath()));
        QVERIFY(papyra::testing::writeFile(source, smallScan()));
    }

    // The refused file comes first, so the refusal must not stop the queue.
    m_driver->drop({tooLong, fits});
    QVERIFY(m_driver->waitUntilIdleAfter(2, 60000));
    const QStringList log = m_driver->logTexts();
    // Refused before the renderer starts: no source line, no page rendered.
    const QStringList refusals = log.filter(QStringLiteral("zu lang"));
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().contains(tooLong), qPrintable(refusals.first()));
    QVERIFY(!log.contains(tooLong));
    QTRY_COMPARE(workerStarts().size(), 1);
    QCOMPARE(argument(workerStarts().first(), "Dest"), papyra::shared::InsertFileNameSuffix(fits, "_OCR"));
    // Only fits left temporary files, its TIFF and info file.
    QCOMPARE(cacheFiles().size(), 2);
}

void ConversionTest::destinationNamesTooLongForTheFileSystemAreRefusedBeforeRendering_data()
{
    // The destination's name is the source's stem, the suffix and ".pdf":
    // 8 bytes more than the stem. The limit is 255 bytes, not characters.
    QTest::addColumn<QString>("stem");
    QTest::addColumn<bool>("originalName");
    QTest::addColumn<bool>("refused");
    QTest::newRow("_OCR, 255 bytes") << QString(247, QLatin1Char('n')) << false << false;
    QTest::newRow("_OCR, 256 bytes") << QString(248, QLatin1Char('n')) << false << true;
    QTest::newRow("_ORG, 256 bytes") << QString(248, QLatin1Char('n')) << true << true;
    // 'ä' takes two bytes in UTF-8: 123 of them and an 'n' make a 247-byte stem and a 255-byte
    // name; 124 make 248 and 256. _ORG is as long as _OCR.
    QTest::newRow("umlauts, 255 bytes") << QString(123, QChar(0xE4)) + "n" << false << false;
    QTest::newRow("umlauts, 256 bytes") << QString(124, QChar(0xE4)) << false << true;
}

void ConversionTest::destinationNamesTooLongForTheFileSystemAreRefusedBeforeRendering()
{
    QFETCH(QString, stem);
    QFETCH(bool, originalName);
    QFETCH(bool, refused);
    m_form->FileNameCheckBox->setChecked(originalName);
    const QString source = makeSource(stem + ".pdf");
    QVERIFY(!source.isEmpty());

    m_driver->drop({source});
    QVERIFY(m_driver->waitUntilIdleAfter(1, 30000));
    const QStringList log = m_driver->logTexts();
    const QStringList refusals = log.filter(QStringLiteral("zu lang"));
    QCOMPARE(refusals.size(), refused ? 1 : 0);
    if (refused) {
        // The refusal line ends with the source path.
        QVERIFY2(refusals.first().endsWith(source), qPrintable(refusals.first()));
        // Nothing was rendered: no source line, no temporary files, no worker.
        QVERIFY(!log.contains(source));
        QVERIFY(cacheFiles().isEmpty());
        QTest::qWait(200);
        QCOMPARE(workerStarts().size(), 0);
    } else {
        QTRY_COMPARE(workerStarts().size(), 1);
    }
}

void ConversionTest::closingStopsAPageThatWouldNeverEnd()
{
    // A tiling pattern whose cell repeats every thousandth of a point.
    papyra::testing::TestPdf pdf;
    const std::string cell = "0 0 0.001 0.001 re f";
    // The cell is a thousandth of a point each way, so filling a 595 by 842 point page needs about
    // 5 times 10 to the 11th cells.
    pdf.extraObjects.push_back("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 0.001 0.001] /XStep 0.001 /YStep 0.001 "
                               "/Resources << >> /Length "
                               + std::to_string(cell.size()) + " >>\nstream\n" + cell + "\nendstream");
    papyra::testing::TestPage page;
    page.extraResources = "/Pattern << /P1 1000 0 R >>";
    page.extraContent = "/Pattern cs /P1 scn 0 0 595 842 re f\n";
    pdf.pages = {page};
    const QString source = makeSource("endless.pdf", pdf.build());

    m_driver->drop({source});
    // A page's progress comes once it is rendered: the page count, then a
    // moment, and the page is being rendered.
    QTRY_COMPARE(m_form->ProgressBar->maximum(), 1);
    QTest::qWait(500);
    m_form->close();
    // Closing stops the render and lets the task end: nothing is abandoned, no temporary file
    // stays and no worker starts.
    QVERIFY(!m_form->conversionAbandoned());
    QTRY_COMPARE(m_driver->endedTasks(), 1);
    QVERIFY(cacheFiles().isEmpty());
    QTest::qWait(200);
    QCOMPARE(workerStarts().size(), 0);
}

void ConversionTest::closingDoesNotWaitForALibraryCallThatDoesNotReturn()
{
    // An engine whose render ignores every request to stop, until released.
    const QString module = appDir() + "/dynapdf.so";
    QFile::remove(module);
    // The module in the program folder is swapped for one that blocks while the file named by
    // FAKE_PDF_BLOCK exists.
    QVERIFY(QFile::link(QStringLiteral(FAKE_DYNAPDF_DIR "/dynapdf.so"), module));
    const QString block = m_docs->filePath("block");
    QVERIFY(papyra::testing::writeFile(block, "stay"));
    qputenv("FAKE_PDF_BLOCK", block.toLocal8Bit());
    // Runs on every exit from the test, also when a check fails, so later tests get the real
    // module and no block file back.
    const auto restore = qScopeGuard([&] {
        QFile::remove(block);
        qunsetenv("FAKE_PDF_BLOCK");
        QFile::remove(module);
        QFile::link(QStringLiteral(PAPYRA_APP_DIR "/dynapdf.so"), module);
    });

    m_driver->drop({makeSource("stuck.pdf")});
    QTRY_COMPARE(m_form->ProgressBar->maximum(), 1);
    QTest::qWait(500);
    m_form->close();
    // The task gave the page up and ended; the thread inside the library call
    // is left to itself, and main ends the process without waiting for it.
    QVERIFY(!m_form->conversionAbandoned());
    // One thread stays inside the blocking call after the close.
    QCOMPARE(DetachedThread::abandonedRunning(), 1);
    QVERIFY(cacheFiles().isEmpty());
    // Deleting the block file releases the call, after which the task's end and the thread's exit
    // can be seen.
    QFile::remove(block);
    QTRY_COMPARE(m_driver->endedTasks(), 1);
    QTRY_COMPARE(DetachedThread::abandonedRunning(), 0);
    QCOMPARE(workerStarts().size(), 0);
    QVERIFY(cacheFiles().isEmpty());
}

void ConversionTest::closingWhileAQueuedFileStartsStartsNoTask()
{
    // The start of a conversion lets pending events run; a close that comes
    // in just then finds no task to stop yet, so the start must not make one.
    const QString first = makeSource("a.pdf");
    const QString second = makeSource("b.pdf");
    // Direct, so the close is queued the moment the first task ends and arrives while the start of
    // b.pdf lets pending events run.
    connect(m_driver.get(), &ConverterDriver::taskEnded, m_form.get(), [this] {
        QMetaObject::invokeMethod(m_form.get(), &QWidget::close, Qt::QueuedConnection);
    }, Qt::DirectConnection);

    m_driver->drop({first, second});
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->isVisible(), 30000);
    QTest::qWait(500);
    QCOMPARE(m_driver->taskNames().size(), 1);
    QCOMPARE(m_driver->endedTasks(), 1);
    QVERIFY(m_driver->startedTasks() == 1);
    // Only a.pdf reached the worker, and b.pdf was neither logged nor given a task.
    QCOMPARE(workerStarts().size(), 1);
    QVERIFY(!m_driver->logTexts().contains(second));
}

void ConversionTest::missingWorkerShowsTheBoxAndKeepsTheFiles()
{
    QVERIFY(QFile::remove(workerPath()));
    QString boxText;
    QString boxTitle;
    QTimer closer;
    // Polls every 20 milliseconds for a modal message box, keeps its text and title and accepts
    // it, so the modal box does not block the test.
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->text();
            boxTitle = box->windowTitle();
            box->accept();
        }
    });
    closer.start(20);

    m_driver->drop({makeSource("a.pdf")});
    QVERIFY(m_driver->waitUntilIdleAfter(1, 30000));
    QCOMPARE(boxText, QStringLiteral("File not exists, Glimra64"));
    // The title set in main, not the program's name.
    QCOMPARE(boxTitle, QStringLiteral("PAPYRA Konverter"));
    // Nothing else takes the temporary files: they stay for the user to find.
    QStringList files = cacheFiles();
    QCOMPARE(files.size(), 2);
    QCOMPARE(QFileInfo(files.filter(".tif").value(0)).suffix(), QStringLiteral("tif"));
    QCOMPARE(QFileInfo(files.filter(".DAT").value(0)).suffix(), QStringLiteral("DAT"));
}

void ConversionTest::workerThatCannotStartIsReported()
{
    // Without the execute bit the file exists but cannot be started.
    QVERIFY(QFile::setPermissions(workerPath(), QFile::ReadOwner | QFile::WriteOwner));
    m_driver->drop({makeSource("a.pdf")});
    QVERIFY(m_driver->waitUntilIdleAfter(1, 30000));
    QVERIFY2(m_driver->logTexts().contains(QStringLiteral("Glimra64 konnte nicht gestartet werden")),
             qPrintable(m_driver->logTexts().join('\n')));
}

void ConversionTest::withoutAPrivateFolderNothingIsRenderedAndTheLogSaysWhy_data()
{
    QTest::addColumn<bool>("linkInItsPlace");
    QTest::newRow("someone else's link where the private folder belongs") << true;
    QTest::newRow("a base that others may write, without the sticky bit") << false;
}

void ConversionTest::withoutAPrivateFolderNothingIsRenderedAndTheLogSaysWhy()
{
    QFETCH(bool, linkInItsPlace);
    QTemporaryDir shared;
    QTemporaryDir elsewhere;
    // The private folder is papyra- followed by the user id, inside the folder TMPDIR names.
    const QString privateFolder = shared.filePath(QStringLiteral("papyra-%1").arg(::getuid()));
    if (linkInItsPlace)
        QVERIFY(QFile::link(elsewhere.path(), privateFolder));
    else
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 0777) == 0);
    const QString culprit = linkInItsPlace ? privateFolder : shared.path() + QStringLiteral(" may be written by others");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(shared.path()));

    const QString source = makeSource("a.pdf");
    m_driver->drop({source});
    const bool idle = m_driver->waitUntilIdleAfter(1, 30000);
    const QStringList log = m_driver->logTexts();
    // Restored before any check, since a failing QVERIFY returns at once and would leave TMPDIR
    // pointing here for the tests after.
    qputenv("TMPDIR", oldTmp);

    QVERIFY(idle);
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("Kein privater temporärer Ordner")), qPrintable(log.first()));
    QVERIFY2(log.first().contains(culprit), qPrintable(log.first()));
    // Nothing was written through the link, and a base others may write gets no private folder
    // made in it.
    QVERIFY(QDir(elsewhere.path()).isEmpty());
    if (!linkInItsPlace)
        QVERIFY(!QFileInfo::exists(privateFolder));
    // The documents folder holds only the source: no destination was written.
    QCOMPARE(QDir(m_docs->path()).entryList(QDir::Files), QStringList{"a.pdf"});
    QTest::qWait(200);
    QCOMPARE(workerStarts().size(), 0);
}

int main(int argc, char** argv)
{
    // A private temporary folder (and with it the cache folder) and settings
    // store for this run, set before anything reads them.
    QTemporaryDir home;
    // Set before QApplication and before any cache folder or setting is read; the folder is given
    // owner-only permissions, as a base that others may write, without the sticky bit, is refused.
    qputenv("TMPDIR", home.filePath("tmp").toLocal8Bit());
    QDir().mkpath(home.filePath("tmp"));
    QFile::setPermissions(home.filePath("tmp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Keeps the settings store in the temporary home; it still carries options from test to test,
    // which init resets.
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("PAPYRA_FAKE_WORKER_LOG", home.filePath("worker-starts.txt").toLocal8Bit());
    QApplication app(argc, argv);
    // As papyra64 sets it: its boxes carry the title, not the program's name.
    papyra::platform::setApplicationTitle(QStringLiteral("PAPYRA Konverter"));
    ConversionTest test;
    // home is deleted only after every test has run, when main returns.
    return QTest::qExec(&test, argc, argv);
}

#include "ConversionTest.moc"
