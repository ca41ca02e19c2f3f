#pragma once

#include <memory>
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
