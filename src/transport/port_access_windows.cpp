// Windows tells no owner and mode of a port: a refused port has no diagnosis beyond its error.
#include "transport/port_access.h"

namespace vid {

std::string PortAccessProblem(const std::string& /*path*/) {
  return {};
}

}  // namespace vid
