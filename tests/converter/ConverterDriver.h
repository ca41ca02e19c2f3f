#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include "platform/TaskControl.h"
#include "platform/TaskState.h"

namespace papyra::converter {
class TMainFm;
}

namespace papyra::testing {

// Drives a converter window as a user and a file manager would, and watches
// the conversion tasks it runs.
class ConverterDriver : public QObject {
    Q_OBJECT
public:
    explicit ConverterDriver(papyra::converter::TMainFm& form);

    // Drags local files onto the drop zone and drops them. Returns the action
    // the zone ended the drop with; IgnoreAction when it refused the drag.
    Qt::DropAction drop(const QStringList& files, Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction);
    // True when the drop zone shows a drop effect for a drag entering it.
    bool acceptsDrag(const QStringList& files);

    // The log's lines without their time stamps.
    QStringList logTexts() const;

    int endedTasks() const { return m_ended; }
    int startedTasks() const { return int(m_seen.size()); }
    // The names of the tasks seen, in the order they first reported.
    const QStringList& taskNames() const { return m_names; }
    // Waits until `count` tasks have ended in all and the drop zone is open again.
    bool waitUntilIdleAfter(int count, int timeoutMs);
    // True when every task's messages and end came before the next task's
    // first message: never two conversions at once.
    bool tasksRanOneAfterAnother() const { return !m_overlap; }

signals:
    // A task has ended; emitted before the form hears of it.
    void taskEnded();

private:
    void onMessage(const papyra::platform::TaskControlPtr& task, const papyra::platform::OmniMessage& msg);
    void onTerminated(const papyra::platform::TaskControlPtr& task);
    void note(const papyra::platform::TaskControlPtr& task);

    papyra::converter::TMainFm& m_form;
    // Held, so a later task never reuses an earlier one's address.
    QList<papyra::platform::TaskControlPtr> m_seen;
    QStringList m_names;
    const papyra::platform::TaskControl* m_running = nullptr;
    bool m_overlap = false;
    int m_ended = 0;
};

} // namespace papyra::testing
