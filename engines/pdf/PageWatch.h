#pragma once

#include <chrono>
#include <string>

#include "DynaPdfApi.h"

namespace dynapdf {

// Bounds one pass over a page's content: it stops when the caller's abort
// procedure asks for it (from any thread) or when the time limit has passed.
// poppler asks through its abort-check callback between operators; devices
// that loop on their own (pattern tiles) ask between steps.
class PageWatch {
public:
    using Clock = std::chrono::steady_clock;

    // A limit of zero means no time limit.
    PageWatch(TAbortProc abortProc, const void* abortData, std::chrono::milliseconds limit);

    bool shouldStop();
    bool expired() const { return m_expired; }
    bool cancelled() const { return m_cancelled; }
    bool stopped() const { return m_expired || m_cancelled; }
    // Why the pass stopped, naming the page; empty when it did not.
    std::string reason(int pageNum) const;

    // The signature of poppler's abort-check callback; data is a PageWatch.
    static bool abortCheck(void* data);

private:
    TAbortProc m_abortProc;
    const void* m_abortData;
    std::chrono::milliseconds m_limit;
    Clock::time_point m_deadline;
    bool m_expired = false;
    bool m_cancelled = false;
};

} // namespace dynapdf
