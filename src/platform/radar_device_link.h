// A device handle over a link of the caller's choosing, for tests and fuzzers that play the device
// on an in-memory line. Tesk_Interface_RadarDevice_Serial_Create is this over the system's serial
// link with the port list as the resolver.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/radar_device.h"
#include "transport/link.h"

namespace vid {

// The path link.Open takes for a port number; nullopt when no port has that number.
using PortResolver = std::function<std::optional<std::string>(int portNumber)>;

// A handle (free it with Tesk_Interface_RadarDevice_Serial_Destroy) whose every wait runs on the
// link's clock. nullptr when link or resolve is empty.
TESK_DEVICE_HANDLE CreateRadarDeviceOverLink(std::unique_ptr<ILink> link, PortResolver resolve);

}  // namespace vid
