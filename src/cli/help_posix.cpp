// The help's words for POSIX: kernel tty paths, the ports folder, group permissions.
#include "cli/help_os.h"

namespace vid::cli {

const char* const kExampleDevicePath = "/dev/ttyUSB0";
const char* const kStationWatchedPorts =
    "the kernel's serial ports and the COM<n> links of the\nports folder";
const char* const kPortsAccessHelp =
    " A\nport this user may not open is followed by a line that says why and how to\n"
    "fix it (--json: may_open false and access_problem).";

}  // namespace vid::cli
