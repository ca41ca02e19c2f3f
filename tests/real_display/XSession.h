#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace papyra::testing {

// A private X server (Xvfb on a display it picks itself), optionally with a
// window manager, and the programs started on it. Everything it started is
// ended when it goes.
class XSession {
public:
    // Why the session cannot run here: a missing program. Empty when it can.
    static QString missingTool(bool windowManager);

    XSession() = default;
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts the server, and the window manager when asked; false on failure.
    bool start(bool windowManager);

    // Starts a program on the display with Qt's X11 platform, in private
    // temporary, settings and runtime folders; the session keeps it.
    QProcess& startProgram(const QString& program, const QStringList& arguments = {});

    // Runs xdotool (or xprop with xprop()) and returns its output, trimmed.
    QString xdotool(const QStringList& arguments) const;
    QString xprop(const QStringList& arguments) const;
    // Ids of the mapped windows whose title matches the regular expression.
    QStringList visibleWindowsNamed(const QString& pattern) const;
    // Ids of the mapped windows of the class (the program's name).
    QStringList visibleWindowsOfClass(const QString& className) const;
    // The managed windows from the bottom to the top, as the window manager
    // stacks them (_NET_CLIENT_LIST_STACKING), in xdotool's decimal ids.
    QStringList stackingOrder() const;
    // True when the window manager stacks upper above lower.
    bool isStackedAbove(const QString& upper, const QString& lower) const;
    // True when the window's _NET_WM_STATE holds the state ("_NET_WM_STATE_ABOVE").
    bool hasState(const QString& window, const QString& state) const;
    // The window that has the keyboard focus.
    QString focusedWindow() const;

    QString home() const { return m_home.path(); }

private:
    QString run(const QString& tool, const QStringList& arguments) const;
    QProcessEnvironment environment() const;
    bool waitForWindowManager();

    QString m_display;
    QTemporaryDir m_home;
    QProcess m_server;
    QProcess m_windowManager;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

// Polls until done() holds or the time is up; true when it holds.
bool pollUntil(const std::function<bool()>& done, int timeoutMs);

} // namespace papyra::testing
