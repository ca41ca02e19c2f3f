#pragma once

namespace papyra::common {

// The processors this process may run on (taskset counts); at least one.
int affinityCores();

} // namespace papyra::common
