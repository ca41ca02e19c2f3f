/*
 * Starts a private dbus-daemon session bus for the test process and points
 * DBUS_SESSION_BUS_ADDRESS at it. When no daemon can be started, it clears the variable instead.
 * The daemon runs until the object is destroyed, which kills it.
 */
#include "SessionBus.h"

#include <QStandardPaths>

namespace papyra::testing {

SessionBus::SessionBus()
{
    if (!QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        // --print-address=1 writes the new bus's address to standard output, read back below as
        // the first line.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // Waits up to ten seconds for the address line before giving up.
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(10000))
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_daemon.readLine().trimmed());
    }
    // Without a running daemon of its own, the address is cleared, including one inherited from
    // the environment, so tests find no bus rather than the desktop's.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || m_daemon.state() != QProcess::Running)
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

SessionBus::~SessionBus()
{
    // Kills the daemon and waits for it to exit, so its bus is gone before the next SessionBus can
    // start another.
    m_daemon.kill();
    m_daemon.waitForFinished();
}

} // namespace papyra::testing
