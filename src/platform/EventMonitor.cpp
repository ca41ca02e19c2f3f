/*
 * Hands entries that tasks queue in their shared state to the GUI thread: deliverOne takes one
 * entry and emits taskMessage, or for an end entry drops the task and emits taskTerminated. attach
 * and the destructor set and clear each state's monitor pointer under that state's mutex. While
 * any handler runs, a timer calls deliverPending repeatedly so that a nested event loop still
 * receives entries.
 */
#include "platform/EventMonitor.h"

#include <QPointer>
#include <QTimer>

namespace papyra::platform {

namespace {

constexpr int kNestedDeliveryIntervalMs = 10;

} // namespace

EventMonitor::EventMonitor(QObject* parent) : QObject(parent), m_pump(new QTimer(this))
{
    qRegisterMetaType<OmniMessage>();
    qRegisterMetaType<TaskControlPtr>();
    m_pump->setInterval(kNestedDeliveryIntervalMs);
    connect(m_pump, &QTimer::timeout, this, &EventMonitor::deliverPending);
}

EventMonitor::~EventMonitor()
{
    for (const TaskControlPtr& control : std::as_const(m_tasks)) {
        std::lock_guard lock(control->m_state->mutex);
        control->m_state->monitor = nullptr;
    }
}

void EventMonitor::attach(const TaskControlPtr& control)
{
    m_tasks.insert(control->m_state.get(), control);
    std::lock_guard lock(control->m_state->mutex);
    control->m_state->monitor = this;
}

void EventMonitor::deliverOne(const std::shared_ptr<TaskState>& state)
{
    // The local copy keeps the control alive through the emits even after remove() drops the
    // hash's reference; a state no longer held (already ended) gets nothing.
    const TaskControlPtr control = m_tasks.value(state.get());
    if (!control)
        return;
    TaskState::Entry entry;
    if (!state->takeNext(entry))
        return;
    // Counts handlers on the stack; the pump runs only while the count is above zero.
    if (m_delivering++ == 0)
        m_pump->start();
    // A handler may destroy the monitor (its form closing).
    struct DeliveryEnd {
        QPointer<EventMonitor> monitor;
        ~DeliveryEnd()
        {
            if (monitor && --monitor->m_delivering == 0)
                monitor->m_pump->stop();
        }
    } deliveryEnd{this};
    if (entry.isEnd) {
        m_tasks.remove(state.get());
        {
            std::lock_guard lock(state->mutex);
            state->monitor = nullptr;
        }
        emit taskTerminated(control);
        return;
    }
    emit taskMessage(control, entry.message);
}

void EventMonitor::deliverPending()
{
    // Only what is queued now: a task that keeps sending cannot hold the
    // nested loop here.
    const QPointer<EventMonitor> alive(this);
    // A copy, since a handler may add or remove tasks during the loop.
    const auto tasks = m_tasks.values();
    for (const TaskControlPtr& control : tasks) {
        const std::shared_ptr<TaskState> state = control->m_state;
        std::size_t queued = 0;
        {
            std::lock_guard lock(state->mutex);
            queued = state->queue.size();
        }
        for (std::size_t i = 0; i < queued && alive; ++i)
            deliverOne(state);
        if (!alive)
            return;
    }
}

} // namespace papyra::platform
