// Runs the window and single-instance tests in one application.

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include "SessionBus.h"
#include "SingleInstanceTest.h"
#include "TMainFmTest.h"

int main(int argc, char* argv[])
{
    // Every socket, news file and option store of this run lives in folders
    // of its own, so a converter the user runs, or a test running beside
    // this one, is never touched.
    QTemporaryDir tempDir;
    QTemporaryDir configDir;
    qputenv("TMPDIR", tempDir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());

    // The window signals its progress on the session bus.
    papyra::testing::SessionBus bus;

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
    return failures;
}
