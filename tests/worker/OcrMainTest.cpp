// The worker's window driven with the stub engine: command line, token check,
// progress, failure box, cancel, close and the close timer.

#include <memory>
#include <optional>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "BoxWatcher.h"
#include "platform/EventMonitor.h"
#include "platform/StyleManager.h"
#include "platform/Task.h"
#include "shared/LaunchToken.h"
#include "StubEngine.h"
#include "worker/TOcrMain.h"
#include "worker/WorkerTaskMsg.h"

using namespace papyra::worker;
using papyra::shared::LaunchToken;

namespace {

// A failed open is recorded by QVERIFY, which returns from this helper only, not from the calling
// test.
void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs the event loop in 10 ms steps until done holds or timeoutMs passes, then checks done once
// more so a condition met at the deadline still counts.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    return done();
}

} // namespace

// Each test builds its own TOcrMain against a fresh StubEngine. The exit callback only records the
// code, so the test process keeps running.
class OcrMainTest : public QObject {
    Q_OBJECT

private:
    // Shared by all tests: created in initTestCase and deleted in cleanupTestCase.
    QTemporaryDir* m_dir = nullptr;
    std::unique_ptr<StubEngine> m_stub;
    QString m_source, m_info, m_dest;
    // Empty until the form asks to exit; init resets it before each test.
    std::optional<int> m_exitRequested;

    // An empty library means the stub's own path.
    std::unique_ptr<TOcrMain> makeForm(const QStringList& arguments, const QString& library = {})
    {
        return std::make_unique<TOcrMain>(arguments, library.isEmpty() ? m_stub->path() : library,
                                          [this](int code) { m_exitRequested = code; });
    }

    // PID carries the launch token that the form checks before doing anything else.
    QStringList standardArguments() const
    {
        return {"Source=" + m_source, "Dest=" + m_dest, "Info=" + m_info, "PID=" + LaunchToken, "I=4711",
                "PDFA=Yes"};
    }

    // Waits for the task's end and the close timer's exit request.
    void finish(TOcrMain& form)
    {
        // The exit request comes from the close timer after the task ends, so by then no task may
        // remain.
        QVERIFY(pumpUntil([&] { return m_exitRequested.has_value(); }));
        QVERIFY(!form.HasTask());
    }

private slots:
    void initTestCase()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        m_source = m_dir->filePath("A1B2-pages.tif");
        m_info = m_dir->filePath("C3D4-info.DAT");
        // The destination sits in a subdirectory whose name contains a space; it is created once
        // here.
        m_dest = m_dir->filePath("Akte 7/Brief_OCR.pdf");
        QVERIFY(QDir(m_dir->path()).mkdir("Akte 7"));
    }

    void cleanupTestCase()
    {
        delete m_dir;
    }

    void init()
    {
        // A run deletes source and info and may write dest, so each test starts from fresh files
        // and no earlier result.
        QFile::remove(m_dest);
        writeFile(m_source, "II*\0 stub");
        writeFile(m_info, "\xEF\xBB\xBFTitle=Brief\r\nAuthor=Ute\r\n");
        m_stub = std::make_unique<StubEngine>(STUB_NSOCR_PATH);
        // Scripts the stub with runningPolls 4 and progress values 0, 25, 25, 80, unless a test
        // sets its own.
        m_stub->set("runningPolls", 4);
        m_stub->setProgress({0, 25, 25, 80});
        m_exitRequested.reset();
    }

    void cleanup()
    {
        m_stub.reset();
    }

    // Checks the fixed window: 273 by 115 with equal minimum and maximum size, and a close button
    // but no minimise or maximise button. The panel, bar and button must sit at their designed
    // geometry, with the bar inside the panel.
    void windowHasTheDesignedControls()
    {
        auto form = makeForm({});
        QCOMPARE(form->windowTitle(), QString("Velmora Software OCR"));
        QCOMPARE(form->size(), QSize(273, 115));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(form->windowFlags() & Qt::WindowCloseButtonHint);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));

        auto* panel = form->findChild<QLabel*>("DlgPanel");
        auto* bar = form->findChild<QProgressBar*>("ProgressBar1");
        auto* button = form->findChild<QPushButton*>("Button1");
        QVERIFY(panel && bar && button && form->findChild<QWidget*>("Panel2"));
        QCOMPARE(panel->geometry(), QRect(0, 0, 273, 74));
        QCOMPARE(bar->parentWidget(), panel);
        QCOMPARE(bar->geometry(), QRect(0, 57, 273, 17));
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(button->text(), QString("Abbrechen"));
        QCOMPARE(button->geometry(), QRect(99, 8, 75, 25));
    }

    // Without arguments the form only shows its prompt: the button stays disabled, no task starts,
    // no exit is requested and the stub sees no call.
    void withoutArgumentsTheWindowWaits()
    {
        auto form = makeForm({});
        QTest::qWait(50);
        QCOMPARE(form->DlgPanel->text(), QString("Starten Sie Papyra.exe"));
        QVERIFY(!form->Button1->isEnabled());
        QVERIFY(!form->HasTask());
        QVERIFY(!m_exitRequested);
        QVERIFY(m_stub->log().isEmpty());
        QVERIFY(QFile::exists(m_source));
    }

    // The token must match exactly and come as PID=value. Other case, absence, a bare PID argument
    // and a trailing space are all refused.
    void refusedTokenTouchesNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("other case") << QStringList{"Source=" + m_source, "Info=" + m_info,
                                                   "PID=" + LaunchToken.toLower()};
        QTest::newRow("missing") << QStringList{"Source=" + m_source, "Info=" + m_info};
        QTest::newRow("no equals sign") << QStringList{"PID", LaunchToken};
        QTest::newRow("longer") << QStringList{"Source=" + m_source, "PID=" + LaunchToken + " "};
    }

    // A refused start requests exit code 0 and leaves both input files in place and the stub
    // untouched.
    void refusedTokenTouchesNothing()
    {
        QFETCH(QStringList, arguments);
        auto form = makeForm(arguments);
        QVERIFY(pumpUntil([&] { return m_exitRequested.has_value(); }));
        QCOMPARE(*m_exitRequested, 0);
        QCOMPARE(form->ExitCode(), 0);
        QVERIFY(!form->HasTask());
        QCOMPARE(form->DlgPanel->text(), QString("Starten Sie Papyra.exe"));
        QVERIFY(m_stub->log().isEmpty());
        QVERIFY(QFile::exists(m_source));
        QVERIFY(QFile::exists(m_info));
    }

    // Names match without regard to case and in any order, and the first occurrence wins. A value
    // keeps everything after the first '=', arguments without '=' are skipped, and a longer name
    // such as SourceX does not match.
    void argumentsAreFoundByName_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("saved");
        const QString dest = m_dest;
        const QString src = m_source;
        QTest::newRow("as the converter writes them") << standardArguments() << src << dest;
        QTest::newRow("any case, any order")
            << QStringList{"pdfa=Yes", "pid=" + LaunchToken, "DEST=" + dest, "sOURCE=" + src, "INFO=" + m_info}
            << src << dest;
        QTest::newRow("first occurrence wins")
            << QStringList{"Source=" + src, "Source=/elsewhere.tif", "Dest=" + dest, "dest=/elsewhere.pdf",
                           "PID=" + LaunchToken}
            << src << dest;
        QTest::newRow("equals sign inside a value")
            << QStringList{"Source=" + src, "Dest=" + m_dir->filePath("a=b.pdf"), "PID=" + LaunchToken}
            << src << m_dir->filePath("a=b.pdf");
        QTest::newRow("extra arguments without equals sign")
            << QStringList{"Source", "Source=" + src, "Dest=" + dest, "Dest", "PID=" + LaunchToken, "Yes"} << src
            << dest;
        QTest::newRow("name only as prefix")
            << QStringList{"SourceX=/wrong.tif", "Source=" + src, "Destination=/wrong.pdf", "Dest=" + dest,
                           "PID=" + LaunchToken}
            << src << dest;
    }

    void argumentsAreFoundByName()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, loaded);
        QFETCH(QString, saved);
        BoxWatcher boxes;
        auto form = makeForm(arguments);
        // The busy text is already set when the constructor returns, before the event loop has
        // run.
        QCOMPARE(form->DlgPanel->text(), QString("OCR Erkennung... Bitte etwas Geduld"));
        finish(*form);
        QCOMPARE(boxes.texts, QStringList());
        // The stub logs each call with its arguments, so the loaded and saved paths show which
        // argument the form used.
        QVERIFY(m_stub->log().contains("Img_LoadFile 13 " + loaded));
        QVERIFY(m_stub->log().contains("Svr_SaveToFile 14 " + saved));
        QCOMPARE(*m_exitRequested, 0);
    }

    void overrideNeedsExactlyYes_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("Yes") << "Yes" << true;
        QTest::newRow("yes") << "yes" << false;
        QTest::newRow("YES") << "YES" << false;
        QTest::newRow("empty") << "" << false;
    }

    // Only the exact value Yes replaces an existing destination. Any other value keeps it, shows
    // the file-exists box and ends with code 1. Source and info are deleted either way.
    void overrideNeedsExactlyYes()
    {
        QFETCH(QString, value);
        QFETCH(bool, replaced);
        writeFile(m_dest, "earlier");
        BoxWatcher boxes;
        auto form = makeForm(standardArguments() << "override=" + value);
        finish(*form);
        QFile dest(m_dest);
        QVERIFY(dest.open(QIODevice::ReadOnly));
        QCOMPARE(dest.readAll(), replaced ? QByteArray("%PDF-stub\n") : QByteArray("earlier"));
        QCOMPARE(boxes.texts, replaced ? QStringList() : QStringList{"Die Datei existiert bereits"});
        QCOMPARE(*m_exitRequested, replaced ? 0 : 1);
        QVERIFY(!QFile::exists(m_source));
        QVERIFY(!QFile::exists(m_info));
    }

    void runShowsDestinationAndProgressThenCloses()
    {
        // -1 keeps the stub running so the bar can be watched; setting 0 further down lets the
        // task end.
        m_stub->set("runningPolls", -1);
        auto form = makeForm(standardArguments());
        form->show();
        QVERIFY(!form->Button1->isEnabled());
        // While the task runs, the title shows the destination and the button is enabled for
        // cancelling.
        QVERIFY(pumpUntil([&] { return form->ProgressBar1->value() == 80; }));
        QCOMPARE(form->windowTitle(), m_dest);
        QVERIFY(form->Button1->isEnabled());
        // Let the engine finish: the end of the task resets the bar and arms the timer.
        m_stub->set("runningPolls", 0);
        QVERIFY(pumpUntil([&] { return !form->HasTask(); }));
        QCOMPARE(form->ProgressBar1->value(), 0);
        QVERIFY(!form->Button1->isEnabled());
        QVERIFY(!m_exitRequested);
        // The exit comes from the close timer, not from the task's end: none is requested right
        // after it, then one within 3 s, by which time the window is hidden.
        QVERIFY(pumpUntil([&] { return m_exitRequested.has_value(); }, 3000));
        QVERIFY(form->isHidden());
        QCOMPARE(*m_exitRequested, 0);
    }

    void failureShowsBoxAndSetsExitCode_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QByteArray>("scriptKey");
        QTest::addColumn<QString>("text");
        // Three ways to fail: a library path that does not exist, a stub library without its init
        // entry point, and a scripted image-load error. Each row's text is the box the form must
        // show.
        QTest::newRow("no library") << m_dir->filePath("bin/NSOCR.so") << QByteArray() << "Cannot locate NSOCR.so!";
        QTest::newRow("no init entry point") << QString(STUB_NSOCR_NOINIT_PATH) << QByteArray()
                                             << "OCR Load Errorcode:1879113730";
        QTest::newRow("image") << QString() << QByteArray("imgLoad") << "Image load error:1879048208";
    }

    void failureShowsBoxAndSetsExitCode()
    {
        QFETCH(QString, library);
        QFETCH(QByteArray, scriptKey);
        QFETCH(QString, text);
        if (!scriptKey.isEmpty())
            m_stub->set(scriptKey.constData(), 0x70000010);
        BoxWatcher boxes;
        auto form = makeForm(standardArguments(), library);
        finish(*form);
        // Every failure shows exactly one box, sets exit code 1, deletes source and info and
        // writes no destination.
        QCOMPARE(boxes.texts, QStringList{text});
        QCOMPARE(form->ExitCode(), 1);
        QCOMPARE(*m_exitRequested, 1);
        QVERIFY(!QFile::exists(m_source));
        QVERIFY(!QFile::exists(m_info));
        QVERIFY(!QFile::exists(m_dest));
    }

    // The task ends while the box is open; the window stays until the user
    // has confirmed it, then closes one second later with exit code 1.
    void failureBoxHoldsTheWindowUntilConfirmed()
    {
        m_stub->set("imgLoad", 0x70000010);
        auto form = makeForm(standardArguments());
        form->show();
        // The box runs its own loop inside the message handler: the checks
        // are made from a timer inside that loop.
        QMessageBox* box = nullptr;
        QElapsedTimer sinceTaskEnd;
        QElapsedTimer sinceConfirmed;
        bool heldWhileOpen = false;
        QString title;
        QTimer driver;
        // The first tick only finds the box. Later ticks wait for the task to end and then 1.5 s
        // more, and check that the window is still shown with no exit requested and the close
        // timer idle. Only then is the box confirmed.
        connect(&driver, &QTimer::timeout, this, [&] {
            if (!box) {
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return;
            }
            if (form->HasTask())
                return;
            if (!sinceTaskEnd.isValid())
                sinceTaskEnd.start();
            if (sinceTaskEnd.elapsed() < 1500)
                return;
            heldWhileOpen = !m_exitRequested && !form->Timer->isActive() && form->isVisible();
            title = box->windowTitle();
            driver.stop();
            sinceConfirmed.start();
            box->accept();
        });
        driver.start(20);
        QVERIFY(pumpUntil([&] { return m_exitRequested.has_value(); }, 10000));
        QVERIFY(heldWhileOpen);
        QCOMPARE(title, QCoreApplication::applicationName());
        // The window closes one second after confirmation; 900 ms leaves room for timer slack.
        QVERIFY(sinceConfirmed.elapsed() >= 900);
        QCOMPARE(*m_exitRequested, 1);
        QVERIFY(form->isHidden());
    }

    // The cancel button keeps its designed size under the worker's style; the
    // style's padding must leave its caption room.
    void cancelCaptionFitsItsButton()
    {
        QVERIFY(papyra::platform::StyleManager::trySetStyle(QStringLiteral("Windows10 SlateGray"), false));
        auto form = makeForm({});
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QPushButton* button = form->Button1;
        QCOMPARE(button->size(), QSize(75, 25));
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The caption's room is the button's contents rectangle under the current style, with the
        // style's padding taken out.
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // The style sheet is cleared before the check, so a failing comparison cannot leave it set
        // for the tests that follow.
        qApp->setStyleSheet(QString());
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) <= contents.width(),
                 qPrintable(QStringLiteral("caption %1 px, room %2 px")
                                .arg(button->fontMetrics().horizontalAdvance(button->text()))
                                .arg(contents.width())));
    }

    void failedSaveEndsWithExitCodeOne()
    {
        m_stub->set("save", 0x70000030);
        BoxWatcher boxes;
        auto form = makeForm(standardArguments());
        finish(*form);
        // A failed save shows one box naming the destination and ends with code 1; the source is
        // still deleted.
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].contains(m_dest));
        QCOMPARE(*m_exitRequested, 1);
        QVERIFY(!QFile::exists(m_source));
    }

    void cancelDuringOcrShowsNothing()
    {
        m_stub->set("runningPolls", -1);
        BoxWatcher boxes;
        auto form = makeForm(standardArguments());
        form->show();
        // Waits until progress is shown and the button is enabled, so the click cancels a running
        // task.
        QVERIFY(pumpUntil([&] { return form->ProgressBar1->value() == 80 && form->Button1->isEnabled(); }));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        // The click returns only after the task has ended.
        QVERIFY(!QFile::exists(m_source));
        QVERIFY(!QFile::exists(m_info));
        QVERIFY(!form->HasTask());
        // A second click after the task has ended must not cancel again: the stub logs exactly one
        // cancel.
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        finish(*form);
        QCOMPARE(m_stub->count("Ocr_ProcessPages cancel"), 1);
        QCOMPARE(m_stub->count("Svr_SaveToFile"), 0);
        QVERIFY(!QFile::exists(m_dest));
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(*m_exitRequested, 0);
        // The bar is back at 0 after a cancelled task too.
        QCOMPARE(form->ProgressBar1->value(), 0);
    }

    void closingDuringOcrStopsTheTask()
    {
        m_stub->set("runningPolls", -1);
        BoxWatcher boxes;
        auto form = makeForm(standardArguments());
        form->show();
        QVERIFY(pumpUntil([&] { return form->Button1->isEnabled(); }));
        // close() is accepted while the task runs and returns only after stopping it, with one
        // cancel and no box.
        QVERIFY(form->close());
        QVERIFY(!form->HasTask());
        QVERIFY(!QFile::exists(m_source));
        QCOMPARE(m_stub->count("Ocr_ProcessPages cancel"), 1);
        // Waits briefly so that a late box would still reach the watcher.
        QTest::qWait(100);
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(form->ExitCode(), 0);
    }

    void handlesTheOtherMessages()
    {
        auto form = makeForm({});
        const QString victim = m_dir->filePath("victim.tmp");
        writeFile(victim, "x");
        // A probe task sends the form's monitor a delete-file message for an existing and a
        // missing file, an unknown message 7 and a progress of 42.
        auto task = papyra::platform::createTask(
            [victim](papyra::platform::Task& t) {
                t.comm().send(MSG_DELETEFILE, victim);
                t.comm().send(MSG_DELETEFILE, victim + ".missing");
                t.comm().send(7, QString("Ignored"));
                t.comm().send(MSG_OCRPROGRESS, 42);
            },
            "Probe");
        QList<int> shown;
        connect(form->ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) { shown << v; });
        task->monitorWith(*form->OmniEventMonitor).run();
        // The end of any monitored task arms the close timer.
        QVERIFY(pumpUntil([&] { return form->Timer->isActive(); }));
        // The form deletes the existing file, ignores the unknown message, and shows 42 before
        // resetting the bar to 0 at the task's end. Title and exit code stay as they were.
        QCOMPARE(shown, (QList<int>{42, 0}));
        QVERIFY(!QFile::exists(victim));
        QCOMPARE(form->windowTitle(), QString("Velmora Software OCR"));
        QCOMPARE(form->ExitCode(), 0);
    }
};

QTEST_MAIN(OcrMainTest)
#include "OcrMainTest.moc"
