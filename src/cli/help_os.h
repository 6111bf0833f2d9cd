// The pieces of the help text that name what only one OS has (help_posix.cpp, help_windows.cpp).
#pragma once

namespace vid::cli {

// A port named by its device path, for the help's examples: "/dev/ttyUSB0", "\\.\COM12".
extern const char* const kExampleDevicePath;
// What the station watches, inside "Watches the ports (...)": two lines of the help's width.
extern const char* const kStationWatchedPorts;
// The ports help's sentence on ports this user may not open ("" where the system never says).
extern const char* const kPortsAccessHelp;

}  // namespace vid::cli
