// Who holds a port on Windows: the system does not tell which process opened a COM port.
#include "transport/port_list.h"

namespace vid {

std::string DescribePortHolders(const std::string& /*devicePath*/) {
  return {};
}

}  // namespace vid
