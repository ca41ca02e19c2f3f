#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Task.h"
#include "platform/TaskState.h"

namespace papyra::testing {

// A task that is not run: what the code under test sends stays in its queue.
class RecordingTask {
public:
    RecordingTask() : m_state(std::make_shared<papyra::platform::TaskState>()), m_task(*m_state) {}
    papyra::platform::Task& task() { return m_task; }
    // What closing the converter does to its task; safe from any thread.
    void terminate() { m_state->terminated = true; }
    // True once a message with this id and value has been sent; safe while
    // the code under test sends from another thread.
    bool waitForMessage(quint16 id, const QVariant& value, std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            {
                std::lock_guard lock(m_state->mutex);
                for (const auto& entry : m_state->queue)
                    if (entry.message.MsgID == id && entry.message.MsgData == value)
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    std::vector<papyra::platform::OmniMessage> messages() const
    {
        std::vector<papyra::platform::OmniMessage> out;
        for (const auto& entry : m_state->queue)
            out.push_back(entry.message);
        return out;
    }

private:
    std::shared_ptr<papyra::platform::TaskState> m_state;
    papyra::platform::Task m_task;
};

} // namespace papyra::testing
