// The real programs on a real X server, driven as a user drives them: the
// faults here show only there, never on the offscreen platform.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include "HostilePages.h"
#include "PdfFixtures.h"
#include "TestPdf.h"
#include "XSession.h"
#include "shared/LaunchToken.h"

using papyra::testing::pollUntil;
using papyra::testing::XSession;

namespace {

const QString kApp = QStringLiteral(PAPYRA_APP_DIR);
const QString kConverterTitle = QStringLiteral("^Velmoras PDF OCR Konverter x64$");
const QString kOpenDialogTitle = QStringLiteral("^Open$");
// Beyond the start-up check (1.5 s), with room for a slow machine.
constexpr int kWindowTimeoutMs = 20000;
// The status bar and the bottom panel below the convert button's middle.
constexpr int kGoButtonFromBottom = 18 + 84 - 5 - 26;

// The page time limit of papyra64.
constexpr int kPageTimeLimitMs = 60000;

QByteArray smallScan()
{
    papyra::testing::PdfPage page;
    page.image = papyra::testing::renderScan({QStringLiteral("Rechnung 4711")}, papyra::testing::ScanKind::Bilevel,
                                             papyra::testing::kA6Points, 150);
    return papyra::testing::makePdf({page});
}

} // namespace

class RealDisplayTest : public QObject {
    Q_OBJECT

private:
    // The converter's window once it is on the screen; empty when it never came.
    static QString converterWindow(const XSession& x)
    {
        QStringList windows;
        pollUntil([&] { return (windows = x.visibleWindowsNamed(kConverterTitle)).size() == 1; }, kWindowTimeoutMs);
        return windows.value(0);
    }

    static bool isTopmost(const XSession& x, const QString& window)
    {
        return x.xprop({QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")})
            .contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
    }

    // Opens the dialog with the convert button and accepts a typed path.
    static void chooseFile(const XSession& x, const QString& window, const QString& path)
    {
        clickGoButton(x, window);
        QVERIFY(pollUntil([&] { return x.visibleWindowsNamed(kOpenDialogTitle).size() == 1; }, kWindowTimeoutMs));
        x.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), path});
        x.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(pollUntil([&] { return x.visibleWindowsNamed(kOpenDialogTitle).isEmpty(); }, kWindowTimeoutMs));
    }

    static void clickGoButton(const XSession& x, const QString& window)
    {
        const QString geometry = x.xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        int height = 0;
        for (const QString& line : geometry.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("HEIGHT=")))
                height = line.mid(7).toInt();
        }
        QVERIFY(height > kGoButtonFromBottom);
        x.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("180"),
                   QString::number(height - kGoButtonFromBottom), QStringLiteral("click"), QStringLiteral("1")});
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(kApp + QStringLiteral("/papyra64")) || !QFile::exists(kApp + QStringLiteral("/Glimra64")))
            QSKIP("the programs are not built");
    }

    // After the start-up check the window stays above others, and it is
    // still the same X window: nothing holding it loses it.
    void converterBecomesTopmostKeepingItsWindow()
    {
        if (const QString tool = XSession::missingTool(true); !tool.isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
        XSession x;
        QVERIFY(x.start(true));
        x.startProgram(kApp + QStringLiteral("/papyra64"));
        const QString window = converterWindow(x);
        QVERIFY(!window.isEmpty());
        QVERIFY(!isTopmost(x, window));

        QVERIFY2(pollUntil([&] { return isTopmost(x, window); }, kWindowTimeoutMs),
                 "the window first shown never became topmost");
        QCOMPARE(x.visibleWindowsNamed(kConverterTitle), QStringList{window});
    }

    void typedPathConvertsAndOneClickOpensTheDialogAgain_data()
    {
        QTest::addColumn<bool>("windowManager");
        QTest::newRow("bare server") << false;
        QTest::newRow("window manager") << true;
    }

    // A full path typed into the name field and Return while the completion
    // list shows: the file is converted, nothing of the dialog stays on the
    // screen, and one click on the button opens the dialog again.
    void typedPathConvertsAndOneClickOpensTheDialogAgain()
    {
        QFETCH(bool, windowManager);
        if (const QString tool = XSession::missingTool(windowManager); !tool.isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
        if (!QFile::exists(kApp + QStringLiteral("/dynapdf.so")) || !QFile::exists(kApp + QStringLiteral("/bin/NSOCR.so")))
            QSKIP("the engine modules are not built");
        XSession x;
        QVERIFY(x.start(windowManager));
        const QString docs = x.home() + QStringLiteral("/Belege");
        QVERIFY(QDir().mkpath(docs));
        const QString source = docs + QStringLiteral("/Rechnung.pdf");
        QVERIFY(papyra::testing::writeFile(source, smallScan()));

        x.startProgram(kApp + QStringLiteral("/papyra64"));
        const QString window = converterWindow(x);
        QVERIFY(!window.isEmpty());
        clickGoButton(x, window);
        QVERIFY(pollUntil([&] { return x.visibleWindowsNamed(kOpenDialogTitle).size() == 1; }, kWindowTimeoutMs));
        const QStringList withDialog = x.visibleWindowsOfClass(QStringLiteral("papyra64"));

        x.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), source});
        QVERIFY2(pollUntil([&] { return x.visibleWindowsOfClass(QStringLiteral("papyra64")).size()
                                        > withDialog.size(); }, kWindowTimeoutMs),
                 "no completion list");
        x.xdotool({QStringLiteral("key"), QStringLiteral("Return")});

        QVERIFY2(pollUntil([&] { return QFile::exists(docs + QStringLiteral("/Rechnung_OCR.pdf")); }, 180000),
                 "the typed file was not converted");
        QVERIFY2(pollUntil([&] { return x.visibleWindowsOfClass(QStringLiteral("papyra64")) == QStringList{window}; },
                           5000),
                 qPrintable(QStringLiteral("windows left: ")
                            + x.visibleWindowsOfClass(QStringLiteral("papyra64")).join(QLatin1Char(' '))));

        clickGoButton(x, window);
        QVERIFY2(pollUntil([&] { return x.visibleWindowsNamed(kOpenDialogTitle).size() == 1; }, 5000),
                 "one click did not open the dialog");
        // The worker, which the session did not start, ends on its own.
        QVERIFY(pollUntil([&] { return x.visibleWindowsOfClass(QStringLiteral("Glimra64")).isEmpty(); }, 30000));
    }

    // A page the PDF library never comes back from holds neither the
    // converter nor its queue: once the page time limit is up, the next file
    // in the queue is rendered and its worker started, while the stuck call
    // goes on in the background.
    void queueGoesOnAfterAPageThatNeverEnds()
    {
        if (const QString tool = XSession::missingTool(true); !tool.isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
        if (!QFile::exists(kApp + QStringLiteral("/dynapdf.so")))
            QSKIP("the PDF engine module is not built");
        XSession x;
        QVERIFY(x.start(true));
        // A program folder of its own: the converter, its engine module, and
        // a stand-in worker that notes its arguments.
        const QString app = x.home() + QStringLiteral("/app");
        const QString workerLog = x.home() + QStringLiteral("/worker-starts.txt");
        QVERIFY(QDir().mkpath(app));
        QVERIFY(QFile::copy(kApp + QStringLiteral("/papyra64"), app + QStringLiteral("/papyra64")));
        QVERIFY(QFile::link(kApp + QStringLiteral("/dynapdf.so"), app + QStringLiteral("/dynapdf.so")));
        QVERIFY(papyra::testing::writeFile(app + QStringLiteral("/Glimra64"),
                                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                               + QFile::encodeName(workerLog) + "'\n"));
        QVERIFY(QFile::setPermissions(app + QStringLiteral("/Glimra64"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const QString docs = x.home() + QStringLiteral("/Belege");
        QVERIFY(QDir().mkpath(docs));
        papyra::testing::TestPdf form;
        form.pages.push_back(papyra::testing::sharedFieldChildren(form));
        QVERIFY(papyra::testing::writeFile(docs + QStringLiteral("/Formular.pdf"), form.build()));
        QVERIFY(papyra::testing::writeFile(docs + QStringLiteral("/Rechnung.pdf"), smallScan()));

        x.startProgram(app + QStringLiteral("/papyra64"));
        const QString window = converterWindow(x);
        QVERIFY(!window.isEmpty());
        chooseFile(x, window, docs + QStringLiteral("/Formular.pdf"));
        QElapsedTimer sinceStart;
        sinceStart.start();
        // Chosen while the first converts: queued behind it.
        chooseFile(x, window, docs + QStringLiteral("/Rechnung.pdf"));

        QVERIFY2(pollUntil([&] { return QFile::exists(workerLog); }, kPageTimeLimitMs + 60000),
                 "the queued file's worker never started");
        QVERIFY(sinceStart.elapsed() >= kPageTimeLimitMs);
        QTest::qWait(500);
        QStringList arguments = QString::fromUtf8(papyra::testing::readFile(workerLog)).split(QLatin1Char('\n'));
        arguments.removeAll(QString());
        QCOMPARE(arguments.filter(QStringLiteral("Dest=")),
                 QStringList{QStringLiteral("Dest=") + docs + QStringLiteral("/Rechnung_OCR.pdf")});
        const QString tiff = arguments.filter(QStringLiteral("Source=")).value(0).mid(7);
        QVERIFY2(QFileInfo(tiff).size() > 0, qPrintable(tiff));
    }

    // A failure box stays until the user confirms it; the worker then ends
    // with exit code 1.
    void workerFailureBoxStaysUntilConfirmed()
    {
        if (const QString tool = XSession::missingTool(false); !tool.isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
        XSession x;
        QVERIFY(x.start(false));
        const QString missing = x.home() + QStringLiteral("/tmp/0F1E2D3C.tif");
        QProcess& worker = x.startProgram(
            kApp + QStringLiteral("/Glimra64"),
            {QStringLiteral("Source=") + missing, QStringLiteral("Dest=") + x.home() + QStringLiteral("/Brief_OCR.pdf"),
             QStringLiteral("Info=") + x.home() + QStringLiteral("/tmp/0F1E2D3C.DAT"),
             QStringLiteral("PID=") + papyra::shared::LaunchToken, QStringLiteral("I=1"), QStringLiteral("PDFA=Yes")});

        QStringList boxes;
        QVERIFY(pollUntil([&] { return !(boxes = x.visibleWindowsNamed(QStringLiteral("^Glimra64$"))).isEmpty(); },
                          kWindowTimeoutMs));
        // Well past the close timer's second: box and program are still there.
        QTest::qWait(2500);
        QCOMPARE(worker.state(), QProcess::Running);
        QCOMPARE(x.visibleWindowsNamed(QStringLiteral("^Glimra64$")), boxes);

        x.xdotool({QStringLiteral("key"), QStringLiteral("--window"), boxes.first(), QStringLiteral("Return")});
        QVERIFY(worker.waitForFinished(10000));
        QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(worker.exitCode(), 1);
    }
};

QTEST_MAIN(RealDisplayTest)
#include "RealDisplayTest.moc"
