// What the shared common-utility code asks of the OS-specific files (common_utility_posix.cpp,
// common_utility_windows.cpp). Internal to the platform library.
#pragma once

#include <cstddef>

namespace vid::detail {

// The stack a worker thread gets for a request of requested (> 0) bytes: at least the system's
// minimum, rounded to its granularity.
std::size_t ThreadStackBytes(int requested);

}  // namespace vid::detail
