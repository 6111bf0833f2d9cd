// Windows: no event feed; the watcher polls the port list.
#include "cli/port_watch_os.h"

namespace vid::cli {

std::unique_ptr<PortChangeFeed> OpenSystemPortChangeFeed(const std::string&) {
  return nullptr;
}

}  // namespace vid::cli
