// A USB serial adapter's identity read from Windows device instance ids
// ("USB\VID_0403&PID_6001\A12345"). Pure text work, so that it builds and is tested everywhere;
// the Windows port list feeds it what SetupAPI and the configuration manager return.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vid {

struct UsbIdentity {
  std::string vendor;   // four lower-case hex digits, as the Linux port list has them
  std::string product;
  std::string serial;   // "" when the id holds none (Windows made the instance part up)
};

// The identity a port's device instance id tells, completed from its parent's id (parentId, ""
// when not known) where the port is not the USB device itself (one interface of a composite device,
// a port of a vendor driver's bus): the serial is then the parent's, provided the parent is that
// USB device, of the same vendor and product. nullopt for an id without both a
// VID_ and a PID_ part (a port that is not on USB).
std::optional<UsbIdentity> UsbIdentityOfInstanceId(std::string_view instanceId,
                                                   std::string_view parentId = {});

}  // namespace vid
