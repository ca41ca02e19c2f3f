// Runs the window, single-instance and taskbar tests in one application.

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "SingleInstanceTest.h"
#include "TMainFmTest.h"
#include "TaskbarProgressTest.h"

int main(int argc, char* argv[])
{
    // Every socket, news file and option store of this run lives in folders
    // of its own, so a converter the user runs, or a test running beside
    // this one, is never touched.
    QTemporaryDir tempDir;
    QTemporaryDir configDir;
    qputenv("TMPDIR", tempDir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());

    // A session bus of this run's own, so the launcher signal can be watched
    // without reaching the desktop's.
    QProcess bus;
    if (!QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (bus.waitForStarted() && bus.waitForReadyRead(10000))
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || bus.state() != QProcess::Running)
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");

    QApplication application(argc, argv);
    int failures = 0;
    {
        TMainFmTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        SingleInstanceTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TaskbarProgressTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    bus.kill();
    bus.waitForFinished();
    return failures;
}
