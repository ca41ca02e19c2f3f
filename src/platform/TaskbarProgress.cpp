/*
 * Sends the position of a progress bar to the session D-Bus as a launcher-entry "Update" signal,
 * addressed by the application URI. Each value change of a linked bar sends one signal.
 */
#include "platform/TaskbarProgress.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProgressBar>

namespace papyra::platform {

namespace {

const QString kObjectPath = QStringLiteral("/com/canonical/unity/launcherentry/papyra");
const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString kSignal = QStringLiteral("Update");

} // namespace

TaskbarProgress::TaskbarProgress(const QString& appUri, QObject* parent)
    : QObject(parent)
    , m_appUri(appUri)
{
}

void TaskbarProgress::linkTo(QProgressBar* bar)
{
    connect(bar, &QProgressBar::valueChanged, this, [this, bar](int value) {
        // The range is read at each change, so a bar whose range changes later is still mirrored
        // correctly.
        setPosition(value, bar->minimum(), bar->maximum());
    });
}

void TaskbarProgress::setPosition(int value, int minimum, int maximum)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is sent.
    if (!bus.isConnected())
        return;
    QDBusMessage message = QDBusMessage::createSignal(kObjectPath, kInterface, kSignal);
    message << m_appUri << launcherProperties(value, minimum, maximum);
    bus.send(message);
}

QVariantMap TaskbarProgress::launcherProperties(int value, int minimum, int maximum)
{
    double progress = 0.0;
    // An empty or inverted range gives progress 0 and hides the bar instead of dividing by zero.
    if (maximum > minimum) {
        const int clamped = std::clamp(value, minimum, maximum);
        // Example: value 25 in 0..100 gives 0.25; value 150 is clamped to 100 and gives 1.0.
        progress = double(clamped - minimum) / double(maximum - minimum);
    }
    return {
        {QStringLiteral("progress"), progress},
        {QStringLiteral("progress-visible"), maximum > minimum && value > minimum},
    };
}

} // namespace papyra::platform
