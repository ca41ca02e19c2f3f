// The real worker beside the real converter, on an X server with a window
// manager (openbox): the converter keeps itself above other programs, and
// the worker's window and failure boxes must still be seen above it; every
// failure waits for the user, also while other work keeps every core busy.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "TestFiles.h"
#include "TestTiff.h"
#include "XSession.h"
#include "shared/LaunchToken.h"

using papyra::testing::pollUntil;
using papyra::testing::XSession;

namespace {

const QString kApp = QStringLiteral(PAPYRA_APP_DIR);
const QString kConverterTitle = QStringLiteral("^Velmoras PDF OCR Konverter x64$");
// The failure box bears the program's name; the worker's window the destination.
const QString kBoxTitle = QStringLiteral("^Glimra64$");
const QString kAbove = QStringLiteral("_NET_WM_STATE_ABOVE");
// Beyond the converter's start-up check (1.5 s), with room for a loaded machine.
constexpr int kWindowTimeoutMs = 30000;
// A failure after a whole recognition, on a loaded machine.
constexpr int kBoxTimeoutMs = 180000;
// The worker's window closes one second after its task has ended; the box
// must outlast that by far.
constexpr int kHeldMs = 2500;

enum class Failure { TiffMissing, TiffUnreadable, TiffCut, DestinationExists, FolderMissing, NameTooLong, SaveFailed };

// Spins a thread on every core until it goes.
class BusyCores {
public:
    BusyCores()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned long spins = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    spins = spins + 1;
            });
    }
    ~BusyCores()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

bool writeSmallTiff(const QString& path, int pages = 1)
{
    std::vector<papyra::testing::TiffPage> list;
    for (int page = 1; page <= pages; ++page)
        list.push_back({papyra::testing::drawText({QStringLiteral("Rechnung %1").arg(4710 + page)})});
    return papyra::testing::writeTiff(path, list);
}

} // namespace

Q_DECLARE_METATYPE(Failure)

class WorkerInFrontTest : public QObject {
    Q_OBJECT

private:
    QString m_source, m_info, m_dest;

    // The converter's window once it keeps itself on top; empty when it never did.
    static QString startConverter(XSession& x)
    {
        x.startProgram(kApp + QStringLiteral("/papyra64"));
        QStringList windows;
        pollUntil([&] { return (windows = x.visibleWindowsNamed(kConverterTitle)).size() == 1; }, kWindowTimeoutMs);
        const QString window = windows.value(0);
        if (window.isEmpty() || !pollUntil([&] { return x.hasState(window, kAbove); }, kWindowTimeoutMs))
            return {};
        return window;
    }

    // The worker's command line as the converter writes it, split.
    QStringList workerArguments() const
    {
        return {QStringLiteral("Source=") + m_source, QStringLiteral("Dest=") + m_dest,
                QStringLiteral("Info=") + m_info, QStringLiteral("PID=") + papyra::shared::LaunchToken,
                QStringLiteral("I=") + QString::number(::getpid()), QStringLiteral("PDFA=Yes")};
    }

    // A metadata file, and the paths of a run whose document can be made.
    bool prepareRun(const XSession& x)
    {
        const QString in = x.home() + QStringLiteral("/in");
        const QString out = x.home() + QStringLiteral("/out");
        m_source = in + QStringLiteral("/5E0A7C.tif");
        m_info = in + QStringLiteral("/9B31F2.DAT");
        m_dest = out + QStringLiteral("/Brief_OCR.pdf");
        return QDir().mkpath(in) && QDir().mkpath(out)
            && papyra::testing::writeFile(m_info, "\xEF\xBB\xBFTitle=Brief\r\n");
    }

    // The inputs and the destination of one failure, under the session's home.
    bool prepare(const XSession& x, Failure failure)
    {
        if (!prepareRun(x))
            return false;
        const QString out = QFileInfo(m_dest).absolutePath();
        switch (failure) {
        case Failure::TiffMissing:
            return true;
        case Failure::TiffUnreadable:
            return papyra::testing::writeFile(m_source, QByteArray("II*\0 this is no image at all", 29));
        case Failure::TiffCut: {
            // What a full disk leaves: the first pages whole, the rest cut off.
            if (!writeSmallTiff(m_source, 6))
                return false;
            QFile tiff(m_source);
            return tiff.resize(tiff.size() / 2);
        }
        case Failure::DestinationExists:
            return writeSmallTiff(m_source) && papyra::testing::writeFile(m_dest, "earlier result");
        case Failure::FolderMissing:
            m_dest = out + QStringLiteral("/gone/Brief_OCR.pdf");
            return writeSmallTiff(m_source);
        case Failure::NameTooLong:
            m_dest = out + QLatin1Char('/') + QString(248, QLatin1Char('a')) + QStringLiteral("_OCR.pdf");
            return writeSmallTiff(m_source);
        case Failure::SaveFailed:
            return writeSmallTiff(m_source);
        }
        return false;
    }

    // The real worker; for a failed save, in a mount namespace of its own in
    // which the destination's folder is read-only.
    QProcess& startWorker(XSession& x, Failure failure)
    {
        const QString worker = kApp + QStringLiteral("/Glimra64");
        if (failure != Failure::SaveFailed)
            return x.startProgram(worker, workerArguments());
        const QString folder = QFileInfo(m_dest).absolutePath();
        return x.startProgram(QStringLiteral("unshare"),
                              QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                          QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("mount --bind \"$0\" \"$0\" && "
                                                         "mount -o remount,bind,ro \"$0\" && exec \"$@\""),
                                          folder, worker}
                                  + workerArguments());
    }

    // The failure box once it is on the screen; empty when none came.
    static QString waitForBox(const XSession& x, const QProcess& worker)
    {
        QStringList boxes;
        pollUntil([&] { return !(boxes = x.visibleWindowsNamed(kBoxTitle)).isEmpty()
                               || worker.state() == QProcess::NotRunning; },
                  kBoxTimeoutMs);
        return boxes.value(0);
    }

    // Confirms the box with its OK as a user does: the box active, Return.
    static bool confirm(const XSession& x, const QString& box)
    {
        x.xdotool({QStringLiteral("windowactivate"), box});
        if (!pollUntil([&] { return x.focusedWindow() == box; }, 10000))
            return false;
        x.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        return true;
    }

    static bool canRun(bool needsConverter)
    {
        if (const QString tool = XSession::missingTool(true); !tool.isEmpty()) {
            qInfo("%s is not installed", qPrintable(tool));
            return false;
        }
        return QFile::exists(kApp + QStringLiteral("/Glimra64")) && QFile::exists(kApp + QStringLiteral("/bin/NSOCR.so"))
            && (!needsConverter || QFile::exists(kApp + QStringLiteral("/papyra64")));
    }

private slots:
    // Another program opened later stays under the converter; the worker's
    // window opens above both.
    void workerWindowOpensAboveTheConverter()
    {
        if (!canRun(true) || QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty())
            QSKIP("needs the built programs, the X tools and openbox");
        XSession x;
        QVERIFY(x.start(true));
        const QString converter = startConverter(x);
        QVERIFY2(!converter.isEmpty(), "the converter never kept itself on top");
        x.startProgram(QStringLiteral("xmessage"), {QStringLiteral("-center"), QStringLiteral("another program")});
        QStringList others;
        QVERIFY(pollUntil([&] { return !(others = x.visibleWindowsOfClass(QStringLiteral("Xmessage"))).isEmpty(); },
                          kWindowTimeoutMs));
        QVERIFY2(pollUntil([&] { return x.isStackedAbove(converter, others.first()); }, 5000),
                 "another program opened above the converter");

        QVERIFY(prepareRun(x));
        QVERIFY(writeSmallTiff(m_source, 3));
        QProcess& worker = x.startProgram(kApp + QStringLiteral("/Glimra64"), workerArguments());
        QStringList windows;
        QVERIFY(pollUntil([&] { return !(windows = x.visibleWindowsOfClass(QStringLiteral("Glimra64"))).isEmpty(); },
                          kWindowTimeoutMs));
        const QString window = windows.first();
        QVERIFY(x.hasState(window, kAbove));
        QVERIFY2(pollUntil([&] { return x.isStackedAbove(window, converter); }, 5000),
                 qPrintable(QStringLiteral("worker window %1 under the converter %2: %3")
                                .arg(window, converter, x.stackingOrder().join(QLatin1Char(' ')))));
        QVERIFY(x.isStackedAbove(converter, others.first()));

        QVERIFY(worker.waitForFinished(kBoxTimeoutMs));
        QCOMPARE(worker.exitCode(), 0);
        QVERIFY(QFile::exists(m_dest));
    }

    void everyFailureWaitsAboveTheConverterUntilConfirmed_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<bool>("busy");
        const std::pair<const char*, Failure> failures[] = {
            {"TIFF missing", Failure::TiffMissing},
            {"TIFF unreadable", Failure::TiffUnreadable},
            {"TIFF cut short", Failure::TiffCut},
            {"destination exists", Failure::DestinationExists},
            {"destination folder missing", Failure::FolderMissing},
            {"file name too long", Failure::NameTooLong},
            {"save failed", Failure::SaveFailed},
        };
        for (bool busy : {false, true}) {
            for (const auto& [name, failure] : failures)
                QTest::addRow("%s%s", name, busy ? ", every core busy" : "") << failure << busy;
        }
    }

    // The box opens above the converter (and the worker's window above it
    // too), comes back on top when the converter is activated again, keeps
    // the worker running well past the close timer, and only its OK ends the
    // worker, with exit code 1.
    void everyFailureWaitsAboveTheConverterUntilConfirmed()
    {
        QFETCH(Failure, failure);
        QFETCH(bool, busy);
        if (!canRun(true))
            QSKIP("needs the built programs, the X tools and openbox");
        if (failure == Failure::SaveFailed
            && (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()))
            QSKIP("needs root and unshare to give the worker a read-only destination folder");
        XSession x;
        QVERIFY(x.start(true));
        const QString converter = startConverter(x);
        QVERIFY2(!converter.isEmpty(), "the converter never kept itself on top");
        QVERIFY(prepare(x, failure));

        std::unique_ptr<BusyCores> load(busy ? new BusyCores : nullptr);
        QProcess& worker = startWorker(x, failure);
        const QString box = waitForBox(x, worker);
        QVERIFY2(!box.isEmpty(), qPrintable(QStringLiteral("no box; the worker ended with %1").arg(worker.exitCode())));
        QElapsedTimer shown;
        shown.start();
        QStringList window = x.visibleWindowsOfClass(QStringLiteral("Glimra64"));
        window.removeAll(box);
        QCOMPARE(window.size(), 1);

        QVERIFY(x.hasState(box, kAbove));
        QVERIFY2(pollUntil([&] { return x.isStackedAbove(box, window.first())
                                        && x.isStackedAbove(window.first(), converter); }, 5000),
                 qPrintable(QStringLiteral("box %1, window %2, converter %3, stacked: %4")
                                .arg(box, window.first(), converter, x.stackingOrder().join(QLatin1Char(' ')))));

        // The user brings the converter to the front again.
        x.xdotool({QStringLiteral("windowactivate"), converter});
        QVERIFY2(pollUntil([&] { return x.focusedWindow() == converter && x.isStackedAbove(box, converter); }, 5000),
                 qPrintable(QStringLiteral("box %1, converter %2 focused: %3, stacked: %4")
                                .arg(box, converter, x.focusedWindow(), x.stackingOrder().join(QLatin1Char(' ')))));

        QTest::qWait(std::max<int>(0, kHeldMs - int(shown.elapsed())));
        QCOMPARE(worker.state(), QProcess::Running);
        QCOMPARE(x.visibleWindowsNamed(kBoxTitle), QStringList{box});
        QVERIFY(x.isStackedAbove(box, converter));

        QVERIFY2(confirm(x, box), "the box never took the focus");
        QVERIFY(worker.waitForFinished(20000));
        QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(worker.exitCode(), 1);
        if (failure == Failure::DestinationExists)
            QCOMPARE(papyra::testing::readFile(m_dest), QByteArray("earlier result"));
        else
            QVERIFY(!QFile::exists(m_dest));
    }

    // A key held down when the box appears (here Return, which confirms it)
    // repeats into the box as soon as it has the focus: the box stays until
    // a key is pressed anew.
    void keyHeldDownDoesNotConfirmTheBox()
    {
        if (!canRun(false))
            QSKIP("needs the built programs, the X tools and openbox");
        XSession x;
        QVERIFY(x.start(true));
        QVERIFY(prepare(x, Failure::TiffMissing));
        BusyCores load;
        x.xdotool({QStringLiteral("keydown"), QStringLiteral("Return")});
        QProcess& worker = startWorker(x, Failure::TiffMissing);
        const QString box = waitForBox(x, worker);
        QVERIFY2(!box.isEmpty(), qPrintable(QStringLiteral("no box; the worker ended with %1").arg(worker.exitCode())));
        QVERIFY2(pollUntil([&] { return x.focusedWindow() == box; }, 10000), "the box never took the focus");

        QTest::qWait(kHeldMs);
        x.xdotool({QStringLiteral("keyup"), QStringLiteral("Return")});
        QCOMPARE(worker.state(), QProcess::Running);
        QCOMPARE(x.visibleWindowsNamed(kBoxTitle), QStringList{box});

        QVERIFY2(confirm(x, box), "the box never took the focus");
        QVERIFY(worker.waitForFinished(20000));
        QCOMPARE(worker.exitCode(), 1);
    }
};

QTEST_MAIN(WorkerInFrontTest)
#include "WorkerInFrontTest.moc"
