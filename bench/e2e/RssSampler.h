#pragma once

#include <sys/types.h>

#include <atomic>
#include <thread>

// Peak resident memory of one process, anonymous and file-backed apart: the
// kernel keeps a peak of the total only (VmHWM), so /proc/<pid>/status is
// read every few milliseconds while the sampler runs. Page images beyond the
// heap budget are shared file mappings, which count as RssFile, or as
// RssShmem when the temporary folder is a tmpfs.
class RssSampler {
public:
    struct Peak {
        long anonKiB = 0;
        long fileKiB = 0;
        long shmemKiB = 0;
        long totalKiB = 0;
    };

    explicit RssSampler(pid_t pid);
    ~RssSampler();
    RssSampler(const RssSampler&) = delete;
    RssSampler& operator=(const RssSampler&) = delete;

    // Stops sampling; the peaks seen until then.
    Peak stop();

private:
    void sample();

    pid_t m_pid;
    Peak m_peak;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};
