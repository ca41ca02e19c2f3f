/*
 * Decides whether one pass over a page must stop. shouldStop asks the abort procedure first and
 * then the deadline fixed at construction. Once either trips, the flag stays set and later calls
 * return true without asking again. reason turns the recorded cause into a message.
 */
#include "PageWatch.h"

#include <cstdio>

namespace dynapdf {

PageWatch::PageWatch(TAbortProc abortProc, const void* abortData, std::chrono::milliseconds limit)
    : m_abortProc(abortProc)
    , m_abortData(abortData)
    , m_limit(limit)
    , m_deadline(Clock::now() + limit)
{
}

bool PageWatch::shouldStop()
{
    if (stopped())
        return true;
    // When both conditions hold at the same check, cancellation is recorded and expiry is not.
    if (m_abortProc && m_abortProc(m_abortData))
        m_cancelled = true;
    else if (m_limit.count() > 0 && Clock::now() >= m_deadline)
        m_expired = true;
    return stopped();
}

std::string PageWatch::reason(int pageNum) const
{
    const std::string page = "Page " + std::to_string(pageNum);
    if (m_cancelled)
        return page + ": cancelled";
    if (m_expired) {
        // For example, a 2500 ms limit prints as "took longer than 2.5 s".
        const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(m_limit).count();
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", seconds);
        return page + " took longer than " + limit + " s and was abandoned";
    }
    return {};
}

bool PageWatch::abortCheck(void* data)
{
    return static_cast<PageWatch*>(data)->shouldStop();
}

} // namespace dynapdf
