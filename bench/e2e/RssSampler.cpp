/*
 * Tracks the peak resident memory of one process on a background thread. The constructor starts a
 * thread that calls sample every 10 ms for as long as m_running holds. Each sample reads RssAnon,
 * RssFile and RssShmem from /proc/<pid>/status and raises each peak separately. stop clears the
 * flag, joins the thread and only then returns m_peak, so the caller never reads peaks that are
 * still being written.
 */
#include "RssSampler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

RssSampler::RssSampler(pid_t pid)
    : m_pid(pid)
    , m_thread([this] {
        while (m_running) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    })
{
}

RssSampler::~RssSampler()
{
    stop();
}

RssSampler::Peak RssSampler::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    return m_peak;
}

void RssSampler::sample()
{
    const std::string path = "/proc/" + std::to_string(m_pid) + "/status";
    FILE* file = std::fopen(path.c_str(), "r");
    // Once the process has been reaped its status file is gone and the sample is skipped, so the
    // peaks seen so far are kept.
    if (!file)
        return;
    Peak now;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        long value = 0;
        if (std::sscanf(line, "RssAnon: %ld", &value) == 1)
            now.anonKiB = value;
        else if (std::sscanf(line, "RssFile: %ld", &value) == 1)
            now.fileKiB = value;
        else if (std::sscanf(line, "RssShmem: %ld", &value) == 1)
            now.shmemKiB = value;
    }
    std::fclose(file);
    // totalKiB is the peak of each sample's sum, which can be lower than the sum of the three
    // separate peaks.
    now.totalKiB = now.anonKiB + now.fileKiB + now.shmemKiB;
    m_peak.anonKiB = std::max(m_peak.anonKiB, now.anonKiB);
    m_peak.fileKiB = std::max(m_peak.fileKiB, now.fileKiB);
    m_peak.shmemKiB = std::max(m_peak.shmemKiB, now.shmemKiB);
    m_peak.totalKiB = std::max(m_peak.totalKiB, now.totalKiB);
}
