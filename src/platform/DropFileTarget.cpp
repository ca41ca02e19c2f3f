/*
 * Makes one widget accept drops of local files by filtering its events. A drag is accepted only
 * while enabled, when copy or link is possible and at least one local file is carried; a drop
 * stores those files and reports to OnDrop.
 */
#include "platform/DropFileTarget.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace papyra::platform {

DropFileTarget::DropFileTarget(QWidget* target, QObject* parent)
    : QObject(parent), m_target(target)
{
    m_target->setAcceptDrops(true);
    m_target->installEventFilter(this);
}

QStringList DropFileTarget::localFiles(const QMimeData* mimeData)
{
    QStringList files;
    if (!mimeData || !mimeData->hasUrls())
        return files;
    for (const QUrl& url : mimeData->urls()) {
        // Non-file URLs and those giving an empty path are skipped, so a drop of web links alone
        // is refused.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.append(url.toLocalFile());
    }
    return files;
}

Qt::DropAction DropFileTarget::chooseAction(Qt::DropActions possible)
{
    // Copy wins: a source offering both copy and link gets copy.
    if (possible & Qt::CopyAction)
        return Qt::CopyAction;
    if (possible & Qt::LinkAction)
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

bool DropFileTarget::accepts(const QDropEvent& event) const
{
    return m_enabled && chooseAction(event.possibleActions()) != Qt::IgnoreAction
        && !localFiles(event.mimeData()).isEmpty();
}

bool DropFileTarget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (accepts(*drag)) {
            drag->setDropAction(chooseAction(drag->possibleActions()));
            drag->accept();
        } else {
            drag->ignore();
        }
        // Drag events are consumed either way, so the widget never handles them itself.
        return true;
    }
    case QEvent::DragLeave:
        return true;
    case QEvent::Drop:
        handleDrop(*static_cast<QDropEvent*>(event));
        return true;
    default:
        return false;
    }
}

void DropFileTarget::handleDrop(QDropEvent& event)
{
    if (!accepts(event)) {
        event.ignore();
        return;
    }
    Qt::DropAction effect = chooseAction(event.possibleActions());
    // The files are stored before OnDrop runs, so the handler can read them.
    m_files = localFiles(event.mimeData());
    event.setDropAction(effect);
    event.accept();
    // The drop is accepted before the call, so a handler that sets effect to IgnoreAction does not
    // undo it.
    if (OnDrop)
        OnDrop(this, event.modifiers(), event.position().toPoint(), effect);
    // The handler may only narrow the effect to another accepted one.
    if (effect == Qt::CopyAction || effect == Qt::LinkAction)
        event.setDropAction(effect);
}

} // namespace papyra::platform
