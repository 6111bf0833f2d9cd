// A device handle over a link of the caller's choosing: for tests and fuzzers that play the device
// on an in-memory line, and for a front end that traces the system's link (TracingLink).
// Tesk_Interface_RadarDevice_Serial_Create is this over the system's serial link with
// SystemPortResolver.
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

// The port list's device path for a number, as the system's serial handle resolves it.
PortResolver SystemPortResolver();

// A handle (free it with Tesk_Interface_RadarDevice_Serial_Destroy) whose every wait runs on the
// link's clock. nullptr when link or resolve is empty.
TESK_DEVICE_HANDLE CreateRadarDeviceOverLink(std::unique_ptr<ILink> link, PortResolver resolve);

// The link options (the modem lines) of every later open of the handle, reopens included.
void SetDeviceLinkOptions(TESK_DEVICE_HANDLE handle, const LinkOptions& options);

}  // namespace vid
