#include "platform/TaskState.h"

#include <QMetaObject>

#include "platform/EventMonitor.h"
#include "platform/Task.h"

namespace papyra::platform {

TaskState::~TaskState()
{
    if (!thread.joinable())
        return;
    // The last reference may go on the task's own thread, which cannot join itself.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void TaskState::post(Entry entry)
{
    std::lock_guard lock(mutex);
    if (dropAll && !entry.isEnd)
        return;
    queue.push_back(std::move(entry));
    if (!monitor)
        return;
    // One wake-up per entry: each delivers one entry, so a handler that runs a
    // nested event loop sees the later entries delivered inside it, in order.
    std::weak_ptr<TaskState> weak = weak_from_this();
    EventMonitor* target = monitor;
    QMetaObject::invokeMethod(target, [target, weak] {
        if (auto state = weak.lock())
            target->deliverOne(state);
    }, Qt::QueuedConnection);
}

void TaskState::dropUndelivered()
{
    std::lock_guard lock(mutex);
    std::erase_if(queue, [](const Entry& e) { return !e.isEnd; });
}

bool TaskState::takeNext(Entry& entry)
{
    std::lock_guard lock(mutex);
    if (queue.empty())
        return false;
    entry = std::move(queue.front());
    queue.pop_front();
    return true;
}

void TaskState::runOnThread()
{
    {
        Task task(*this);
        try {
            procedure(task);
        } catch (...) {
            // A task procedure reports through its messages; whatever escapes
            // it must not take the whole program down.
        }
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    finishedChanged.notify_all();
    post(Entry{true, {}});
}

} // namespace papyra::platform
