#pragma once

#include <cstdint>

#include <QString>

namespace papyra::renderer {

// How many pages render at once. Each page in flight holds the engine's
// bitmap, its decoded image and its compressed copy, so a machine with many
// cores and little memory must render with fewer threads than cores.
class RenderThreads {
public:
    // What one page in flight may hold: a colour A4 page at 300 dpi, three
    // times (about 78 MB).
    static const std::uint64_t kBytesPerPage;

    // As many threads as there are cores, but no more than the budget
    // carries pages of bytesPerPage; always at least one.
    static int count(int cores, std::uint64_t budgetBytes, std::uint64_t bytesPerPage);
    // count() for this process: its cores and the page memory's heap budget.
    static int forThisProcess();

    // The cores the process may run on, capped by its cgroup's CPU quota.
    static int usableCores();
    // The whole CPUs the cgroup v2 quota ("cpu.max") allows the process
    // whose /proc/<pid>/cgroup is procCgroupFile, the tightest over its
    // cgroup and those above it up to cgroupRoot; 0 when nothing limits it.
    static int cgroupCpuLimit(const QString& procCgroupFile, const QString& cgroupRoot);
};

} // namespace papyra::renderer
