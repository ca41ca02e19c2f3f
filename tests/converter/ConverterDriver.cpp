/*
 * Feeds synthetic drag and drop events to the form's drop panel and watches the form's event
 * monitor to count tasks, record their names and detect whether two ran at once. The constructor
 * reorders the monitor's connections so the driver's slots run before the form's. Both task slots
 * pass through note, which tracks the task currently reporting.
 */
#include "ConverterDriver.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "converter/TMainFm.h"
#include "platform/DropFileTarget.h"
#include "platform/EventMonitor.h"

namespace papyra::testing {

namespace {

// The caller owns the returned object; the events only borrow it, so callers hold it in a
// unique_ptr for the events' lifetime.
QMimeData* mimeFor(const QStringList& files)
{
    QList<QUrl> urls;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(file);
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

} // namespace

ConverterDriver::ConverterDriver(papyra::converter::TMainFm& form) : m_form(form)
{
    // The driver must see each event before the form's handler runs, since
    // the handler's nested event processing delivers later events inside it.
    using papyra::converter::TMainFm;
    using papyra::platform::EventMonitor;
    EventMonitor* monitor = form.OmniEventMonitor;
    // Removing the form's connections and adding them back after the driver's makes the driver's
    // slots run first, since Qt calls slots in connection order.
    QObject::disconnect(monitor, nullptr, &form, nullptr);
    connect(monitor, &EventMonitor::taskMessage, this, &ConverterDriver::onMessage);
    connect(monitor, &EventMonitor::taskTerminated, this, &ConverterDriver::onTerminated);
    connect(monitor, &EventMonitor::taskMessage, &form, &TMainFm::OmniEventMonitorTaskMessage);
    connect(monitor, &EventMonitor::taskTerminated, &form, &TMainFm::OmniEventMonitorTaskTerminated);
}

Qt::DropAction ConverterDriver::drop(const QStringList& files, Qt::DropActions offered)
{
    std::unique_ptr<QMimeData> mime(mimeFor(files));
    const QPoint pos = m_form.Panel2->rect().center();
    QDragEnterEvent enter(pos, offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_form.Panel2, &enter);
    // A refused enter sends no drop event, as a real drag would.
    if (!enter.isAccepted())
        return Qt::IgnoreAction;
    QDropEvent dropEvent(QPointF(pos), offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_form.Panel2, &dropEvent);
    return dropEvent.isAccepted() ? dropEvent.dropAction() : Qt::IgnoreAction;
}

bool ConverterDriver::acceptsDrag(const QStringList& files)
{
    std::unique_ptr<QMimeData> mime(mimeFor(files));
    QDragEnterEvent enter(m_form.Panel2->rect().center(), Qt::CopyAction, mime.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(m_form.Panel2, &enter);
    return enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction;
}

QStringList ConverterDriver::logTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_form.cxListBox->count(); ++i) {
        const QString line = m_form.cxListBox->item(i)->text();
        // Cuts at the first ": ", so "12:00:01: Done" gives "Done"; without one, indexOf gives -1
        // and only the first character is dropped.
        texts << line.mid(line.indexOf(QLatin1String(": ")) + 2);
    }
    return texts;
}

bool ConverterDriver::waitUntilIdleAfter(int count, int timeoutMs)
{
    // The final check fails when more than count tasks ended, even if the wait itself succeeded.
    return QTest::qWaitFor([&] { return m_ended >= count && m_form.DropFileTarget->Enabled(); }, timeoutMs)
        && m_ended == count;
}

void ConverterDriver::note(const papyra::platform::TaskControlPtr& task)
{
    if (m_running == task.get())
        return;
    // A different task reporting before the previous one terminated counts as overlap.
    if (m_running)
        m_overlap = true;
    m_running = task.get();
    if (!m_seen.contains(task)) {
        m_seen << task;
        m_names << task->name();
    }
}

void ConverterDriver::onMessage(const papyra::platform::TaskControlPtr& task, const papyra::platform::OmniMessage&)
{
    note(task);
}

void ConverterDriver::onTerminated(const papyra::platform::TaskControlPtr& task)
{
    note(task);
    // Cleared so the next task's first message is not taken as overlap.
    m_running = nullptr;
    ++m_ended;
    emit taskEnded();
}

} // namespace papyra::testing
