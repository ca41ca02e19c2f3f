#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QHash>
#include <QString>
#include <QVariant>

namespace papyra::platform {

class EventMonitor;
class Task;

// One numbered message of a task to its form: an id and one value.
struct OmniMessage {
    quint16 MsgID = 0;
    QVariant MsgData;
};

using TaskProcedure = std::function<void(Task&)>;

// The state of one task, shared by its control, its thread and its monitor.
// The monitor pointer is guarded by the mutex, so a monitor that goes away
// never receives a wake-up afterwards.
struct TaskState : std::enable_shared_from_this<TaskState> {
    struct Entry {
        bool isEnd = false;
        OmniMessage message;
    };

    QString name;
    TaskProcedure procedure;
    QHash<QString, QVariant> params;
    std::atomic<bool> terminated{false};
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable finishedChanged;
    bool started = false;
    bool finished = false;
    bool dropAll = false;
    std::deque<Entry> queue;
    EventMonitor* monitor = nullptr;

    ~TaskState();
    void post(Entry entry);
    // Removes every queued message but the end of the task.
    void dropUndelivered();
    bool takeNext(Entry& entry);
    void runOnThread();
};

} // namespace papyra::platform

Q_DECLARE_METATYPE(papyra::platform::OmniMessage)
