/*
 * Runs a private Xvfb server, optionally with openbox, starts programs on it, and queries window
 * state through short runs of the xdotool and xprop tools. start() must succeed first, because it
 * learns the display number that environment() hands to the window manager, to every program and
 * to every tool run. Each query goes through run(), which returns the tool's trimmed output, or an
 * empty string when the tool hangs. pollUntil keeps the Qt event loop turning between checks, so
 * process states stay current while a test waits.
 */
#include "XSession.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

namespace papyra::testing {

namespace {

// Each xdotool or xprop call gets at most this long before it is killed and yields empty output.
constexpr int kToolTimeoutMs = 10000;
// Bounds each process start, the wait for the display number and the wait for the window manager.
constexpr int kStartTimeoutMs = 10000;

// A test that crashes takes no destructor with it: the kernel ends what it
// started, so no server or program outlives the test.
void endWithTheTest(QProcess& process)
{
    // The modifier runs in the child between fork and exec, so the death signal is set on the
    // started program itself.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// SIGTERM first with up to 3 s to end, then SIGKILL with another 3 s; a process never started
// returns at once.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

// Checks in the order Xvfb, xdotool, xprop, openbox and names only the first one missing.
QString XSession::missingTool(bool windowManager)
{
    QStringList tools{QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xprop")};
    if (windowManager)
        tools << QStringLiteral("openbox");
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    }
    return {};
}

// Programs end first, then the window manager, then the server, so clients go before the display
// they use.
XSession::~XSession()
{
    for (auto& program : m_programs)
        stop(*program);
    stop(m_windowManager);
    stop(m_server);
}

bool XSession::start(bool windowManager)
{
    if (!m_home.isValid())
        return false;
    // Each folder is made owner-only, as XDG_RUNTIME_DIR is expected to be; a failure on any
    // folder fails the start.
    for (const char* folder : {"tmp", "config", "runtime"}) {
        const QString path = m_home.filePath(QString::fromLatin1(folder));
        if (!QDir().mkpath(path)
            || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
    }
    // -displayfd: the server takes a free display and writes its number.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    endWithTheTest(m_server);
    // "-displayfd 1" makes Xvfb write its display number to its standard output, which is read
    // below; stderr goes nowhere.
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_server.waitForStarted(kStartTimeoutMs))
        return false;
    // canReadLine covers data already buffered; otherwise wait 50 ms for more. A line "1" makes
    // m_display ":1".
    if (!pollUntil([this] { return m_server.canReadLine() || m_server.waitForReadyRead(50); }, kStartTimeoutMs))
        return false;
    const QString number = QString::fromLatin1(m_server.readLine()).trimmed();
    if (number.isEmpty())
        return false;
    m_display = QLatin1Char(':') + number;
    if (!windowManager)
        return true;
    // The window manager needs m_display in its environment, so it can only start after the number
    // is known.
    m_windowManager.setProcessEnvironment(environment());
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.setStandardErrorFile(QProcess::nullDevice());
    endWithTheTest(m_windowManager);
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    return m_windowManager.waitForStarted(kStartTimeoutMs) && waitForWindowManager();
}

// A window manager announces itself on the root window once it manages it.
bool XSession::waitForWindowManager()
{
    // xprop prints "... window id # 0x..." only once the property is set; before that its output
    // lacks "window id".
    return pollUntil([this] { return xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                         .contains(QStringLiteral("window id")); },
                     kStartTimeoutMs);
}

QProcessEnvironment XSession::environment() const
{
    // Starts from the test's own environment, points DISPLAY and Qt at this server and removes the
    // session bus, X authority and Wayland variables.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("TMPDIR"), m_home.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

QProcess& XSession::startProgram(const QString& program, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    // Output goes straight to the test's own output; nothing is kept to read back.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    endWithTheTest(*process);
    process->start(program, arguments);
    // The result is not checked: a program that fails to start is still kept and returned, its
    // state NotRunning.
    process->waitForStarted(kStartTimeoutMs);
    // unique_ptr keeps each QProcess at a fixed address, so the returned reference stays valid as
    // the vector grows.
    m_programs.push_back(std::move(process));
    return *m_programs.back();
}

QString XSession::run(const QString& tool, const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(tool, arguments);
    // On timeout the tool is killed and the result is empty, the same as no output.
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString XSession::xdotool(const QStringList& arguments) const
{
    return run(QStringLiteral("xdotool"), arguments);
}

QString XSession::xprop(const QStringList& arguments) const
{
    return run(QStringLiteral("xprop"), arguments);
}

QStringList XSession::visibleWindowsNamed(const QString& pattern) const
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList XSession::visibleWindowsOfClass(const QString& className) const
{
    // xdotool takes a regular expression, so the anchors keep "Glimra64" from matching a longer
    // class that contains it.
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                    QLatin1Char('^') + className + QLatin1Char('$')})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList XSession::stackingOrder() const
{
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400006, 0x600006"
    const QString line = xprop({QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    // No '#' means the property is absent, as before a window manager runs; the list is then
    // empty.
    const qsizetype hash = line.indexOf(QLatin1Char('#'));
    QStringList windows;
    if (hash < 0)
        return windows;
    for (const QString& id : line.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        // Base 0 reads the "0x" prefix as hex, and the id is written back in decimal to match
        // xdotool: "0x400006" becomes "4194310".
        const qulonglong value = id.trimmed().toULongLong(&ok, 0);
        if (ok)
            windows << QString::number(value);
    }
    return windows;
}

bool XSession::isStackedAbove(const QString& upper, const QString& lower) const
{
    const QStringList order = stackingOrder();
    const qsizetype lowerAt = order.indexOf(lower);
    // Bottom to top, so a higher index is higher. If either window is missing, the answer is
    // false. Each call reads the stack anew.
    return lowerAt >= 0 && order.indexOf(upper) > lowerAt;
}

bool XSession::hasState(const QString& window, const QString& state) const
{
    return xprop({QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")}).contains(state);
}

QString XSession::focusedWindow() const
{
    return xdotool({QStringLiteral("getwindowfocus")});
}

bool pollUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // done() is checked before any wait, so a condition already true returns at once. The time is
    // checked only after a failed check.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // qWait runs the event loop, so QProcess state and output update between checks.
        QTest::qWait(50);
    }
    return true;
}

} // namespace papyra::testing
