// Lets tests point the kernel-port scan at a fake sysfs tree and device folder. Not for
// production callers: the defaults are the real "/sys" and "/dev".
#pragma once

#include <string>

namespace vid {

// sysRoot replaces "/sys" and devRoot replaces "/dev" for this process; "" restores the default.
void SetSerialPortRootsForTest(const std::string& sysRoot, const std::string& devRoot);

}  // namespace vid
