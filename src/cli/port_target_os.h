// What the port advice asks of the OS (port_target_posix.cpp, port_target_windows.cpp).
#pragma once

#include <string>

namespace vid::cli {

// The name of process pid, "" when the system does not tell.
std::string ProcessName(int pid);
// What a user refused access to devicePath can do about it.
std::string GroupAdvice(const std::string& devicePath);

}  // namespace vid::cli
