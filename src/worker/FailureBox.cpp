#include "worker/FailureBox.h"

#include <QKeyEvent>
#include <QWindow>

#include "platform/ApplicationTitle.h"

namespace papyra::worker {

FailureBox::FailureBox(const QString& text)
    // No parent: the box is centred on the screen, not on the window.
    : QMessageBox(QMessageBox::NoIcon, platform::applicationTitle(), text, QMessageBox::Ok)
{
    setObjectName(QStringLiteral("FailureBox"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void FailureBox::showEvent(QShowEvent* event)
{
    // Keys reach the window before the button that has the focus.
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
    QMessageBox::showEvent(event);
}

void FailureBox::changeEvent(QEvent* event)
{
    // Another window (the converter, raised by the user or by a second start)
    // now lies over the box: the window manager stacks the newest raise on
    // top within the keep-above windows, so the box asks for the top again,
    // without taking the focus back.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        raise();
    QMessageBox::changeEvent(event);
}

bool FailureBox::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QMessageBox::eventFilter(watched, event);
    const auto* key = static_cast<const QKeyEvent*>(event);
    // A held key repeats as a release and a press of the same moment. The
    // platform marks the pair as a repeat only when it has read both at once,
    // which a loaded machine often does not: the moments tell it too. (Events
    // sent by another program carry no moment, 0.)
    const bool repeat = key->isAutoRepeat()
        || (event->type() == QEvent::KeyPress && key->timestamp() != 0 && key->timestamp() == m_releasedAt
            && key->nativeScanCode() == m_releasedKey);
    if (event->type() == QEvent::KeyRelease) {
        m_releasedKey = key->nativeScanCode();
        m_releasedAt = key->timestamp();
    }
    return repeat;
}

} // namespace papyra::worker
