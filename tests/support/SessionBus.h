#pragma once

#include <QProcess>

namespace papyra::testing {

// A D-Bus session bus of the test run's own, so signals can be watched
// without reaching the desktop's. Without dbus-daemon there is no session bus
// at all, and tests that need one skip.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

private:
    QProcess m_daemon;
};

} // namespace papyra::testing
