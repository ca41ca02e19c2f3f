/*
 * Counts the processors this process may run on.
 */
#include "common/AffinityCores.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace papyra::common {

int affinityCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed call or an empty mask falls back to hardware_concurrency, which may report 0, hence
    // the floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace papyra::common
