// The help's words for Windows: COM names only, and no access line (Windows tells no user why a
// port is closed to them before the open).
#include "cli/help_os.h"

namespace vid::cli {

const char* const kExampleDevicePath = "\\\\.\\COM12";
const char* const kStationWatchedPorts =
    "the COM ports Windows lists and every COM<n> that\nanswers";
const char* const kPortsAccessHelp = "";

}  // namespace vid::cli
