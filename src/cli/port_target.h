// Which port a -p argument names, and what a user can do when that port does not open.
#pragma once

#include <optional>
#include <string>

#include "device/operation.h"
#include "platform/radar_device.h"

namespace vid::cli {

struct PortTarget {
  std::string argument;  // as the user wrote it: the label of this port's output
  PortItem item;         // name "COM<n>" and tag n, as the port list of the window holds it
};

// "COM<n>" (any letter case) names port n; anything else is a device path, which gets the number it
// is listed under or a new alias number. nullopt when the path does not exist.
std::optional<PortTarget> ResolvePort(const std::string& argument);

// One line for a port that did not open: the device library's reason and, where the system can
// tell, what to do about it. Empty when the library gives no reason.
std::string PortOpenAdvice(TeskDeviceError error, const std::string& reason,
                           const std::string& devicePath);

// The device path port n opens ("" when no source lists it).
std::string PortDevicePath(int number);

}  // namespace vid::cli
