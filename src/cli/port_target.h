// Which port a -p argument names, and what a user can do when that port does not open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/operation.h"
#include "platform/radar_device.h"
#include "transport/port_list.h"

namespace vid::cli {

struct PortTarget {
  std::string argument;  // as the user wrote it: the label of this port's output
  PortItem item;         // name "COM<n>" and tag n, as the port list of the window holds it
};

// "COM<n>" (any letter case) names port n; anything else is a device path, which gets the number it
// is listed under or a new alias number. nullopt when the path does not exist.
std::optional<PortTarget> ResolvePort(const std::string& argument);

// A USB adapter named by "usb:VID:PID[:SERIAL]": vendor and product id in hex (1 to 4 digits), and
// the serial exactly as the adapter reports it (everything after the third colon).
struct UsbChoice {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::optional<std::string> serial;
};

// True for an argument that means a USB choice ("usb:" in any letter case), well-formed or not.
bool IsUsbArgument(const std::string& argument);
// nullopt when the argument is not a well-formed USB choice.
std::optional<UsbChoice> ParseUsbArgument(const std::string& argument);

// The port a USB choice picks from present. Without a port: exit is the status to end with
// (kExitUsage: malformed, or several adapters match; kExitPort: none matches) and error says why,
// naming the adapters there are.
struct UsbPick {
  std::optional<SerialPortInfo> port;
  int exit = 0;
  std::string error;
};
UsbPick PickUsbPort(const std::string& argument, const std::vector<SerialPortInfo>& present);

// One line for a port that did not open: PortOpenHint (the cause and what to do, as every front
// end says it) and where the command line can help further (the ports listing, -b). Empty when the
// library gives no reason.
std::string PortOpenAdvice(TeskDeviceError error, const std::string& reason);

}  // namespace vid::cli
