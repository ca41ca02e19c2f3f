#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

class QProgressBar;

namespace papyra::platform {

// Mirrors a progress bar on the launcher entry of the desktop's task bar
// through the launcher-entry D-Bus signal. Without a session bus it does
// nothing and reports nothing.
class TaskbarProgress : public QObject {
    Q_OBJECT
public:
    explicit TaskbarProgress(const QString& appUri, QObject* parent = nullptr);

    // From now on every change of the bar's value is shown.
    void linkTo(QProgressBar* bar);
    void setPosition(int value, int minimum, int maximum);

    // The properties of one "Update" signal: progress 0..1, shown while the
    // value is above the minimum.
    static QVariantMap launcherProperties(int value, int minimum, int maximum);

private:
    QString m_appUri;
};

} // namespace papyra::platform
