// Windows: the build has no HTTP server (no HTTP library for MinGW among the system's packages).
#include "cli/station_http.h"

namespace vid::cli {

std::unique_ptr<StationHttp> StationHttp::Start(StationBoard&, const HttpAddress&,
                                                const std::string&, std::string* error) {
  if (error != nullptr) *error = "the live view is not in the Windows build";
  return nullptr;
}

}  // namespace vid::cli
