/*
 * Tests TaskbarProgress, which turns a progress bar's value into the progress and progress-visible
 * properties of a launcher entry Update D-Bus signal. launcherProperties is checked as a pure
 * function over several ranges. The signal test links a QProgressBar and listens on a second
 * connection to the private session bus. main creates that bus before the QApplication exists.
 */
#include "TaskbarProgressTest.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QProgressBar>
#include <QTest>

#include "SessionBus.h"
#include "platform/TaskbarProgress.h"

using papyra::platform::TaskbarProgress;

void TaskbarProgressTest::launcherProperties_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<double>("progress");
    QTest::addColumn<bool>("visible");
    // Progress is the value's share of the range. For example, 5 of 0..10 gives 0.5, and 12 of
    // 0..7 is held at 1.0. A zero value and the empty range 0..0 both give 0.0 and hide the bar.
    QTest::newRow("idle") << 0 << 0 << 100 << 0.0 << false;
    QTest::newRow("half") << 5 << 0 << 10 << 0.5 << true;
    QTest::newRow("full") << 7 << 0 << 7 << 1.0 << true;
    QTest::newRow("above maximum") << 12 << 0 << 7 << 1.0 << true;
    QTest::newRow("empty range") << 3 << 0 << 0 << 0.0 << false;
}

void TaskbarProgressTest::launcherProperties()
{
    QFETCH(int, value);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(double, progress);
    QFETCH(bool, visible);
    const QVariantMap properties = TaskbarProgress::launcherProperties(value, minimum, maximum);
    QCOMPARE(properties.value(QStringLiteral("progress")).toDouble(), progress);
    QCOMPARE(properties.value(QStringLiteral("progress-visible")).toBool(), visible);
}

// Needs the private session bus that main() starts for this run.
void TaskbarProgressTest::progressBarSendsLauncherSignal()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no dbus-daemon to run a private session bus");
    // A separately named connection to the same bus address, so the signal that TaskbarProgress
    // sends arrives here like any other broadcast.
    QDBusConnection listener = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                             QStringLiteral("launcher-listener"));
    QVERIFY(listener.isConnected());
    // The empty service and path match any sender and object, so only the interface and member
    // filter what recordSignal receives.
    QVERIFY(listener.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                             QStringLiteral("Update"), this, SLOT(recordSignal(QDBusMessage))));

    QProgressBar bar;
    bar.setRange(0, 8);
    TaskbarProgress taskbar(QStringLiteral("application://papyra64.desktop"));
    taskbar.linkTo(&bar);
    // 2 of 0..8 is 0.25. QTRY_COMPARE keeps processing events while it waits, because the signal
    // arrives asynchronously.
    bar.setValue(2);
    QTRY_COMPARE(m_signals.size(), 1);

    const QList<QVariant> arguments = m_signals.first().arguments();
    QCOMPARE(arguments.size(), 2);
    QCOMPARE(arguments.at(0).toString(), QStringLiteral("application://papyra64.desktop"));
    const QVariantMap properties = qdbus_cast<QVariantMap>(arguments.at(1));
    QCOMPARE(properties.value(QStringLiteral("progress")).toDouble(), 0.25);
    QCOMPARE(properties.value(QStringLiteral("progress-visible")).toBool(), true);
    // Closes the listener by the name it was opened under.
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher-listener"));
}

int main(int argc, char* argv[])
{
    // The launcher signal goes to a bus of this run's own, never the desktop's.
    papyra::testing::SessionBus bus;
    QApplication application(argc, argv);
    TaskbarProgressTest test;
    return QTest::qExec(&test, argc, argv);
}
