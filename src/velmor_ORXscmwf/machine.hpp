// What the machine gives the run's threads (not installed).
#pragma once

namespace velmor::detail {

// The processors this process may run on: its affinity mask where the system
// gives one, else what the library reports; at least 1.
int available_cpus();

}  // namespace velmor::detail
