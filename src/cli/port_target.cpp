// Port arguments and advice for ports that do not open.
#include "cli/port_target.h"

#include <cctype>
#include <cstdio>

#include "cli/cli.h"
#include "device/download_job.h"
#include "transport/port_list.h"
#include "platform/text.h"

namespace vid::cli {
namespace {

// Takes "COM" in either case and decimal digits, nothing else: "com7" and "COM007" both give 7. It
// does not ask whether such a port exists.
std::optional<int> ComNumber(const std::string& argument) {
  // Three letters and one to ten digits. Ten digits stay far below the limit of long long, so the
  // sum below cannot overflow.
  if (argument.size() < 4 || argument.size() > 13) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(argument[i])) != "COM"[i]) return std::nullopt;
  }
  long long number = 0;
  for (std::size_t i = 3; i < argument.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(argument[i]))) return std::nullopt;
    number = number * 10 + (argument[i] - '0');
  }
  // The largest int: COM2147483647 passes, COM2147483648 does not.
  if (number > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(number);
}

// One to four hex digits in either case, so "403" and "0403" are the same ID. The length limit
// keeps the value within 16 bits.
std::optional<std::uint16_t> ParseHexId(const std::string& text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    // A letter counts from 10, so 'F' gives 15; -1 marks a character that is no hex digit.
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::isxdigit(static_cast<unsigned char>(c))
                                ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

std::string HexId(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

// "COM103 /dev/ttyUSB0 usb:0403:6001:A9XYZ": a USB port as a choice would name it.
std::string DescribeUsbPort(const SerialPortInfo& port) {
  std::string text = port.name + " " + port.devicePath + " usb:" + port.usbVendor + ":" +
                     port.usbProduct;
  if (!port.usbSerial.empty()) text += ":" + port.usbSerial;
  return text;
}

std::string Join(const std::vector<SerialPortInfo>& ports) {
  std::string text;
  for (const SerialPortInfo& port : ports) {
    text += (text.empty() ? "" : ", ") + DescribeUsbPort(port);
  }
  return text;
}

}  // namespace

// Looks at the prefix alone, so a malformed "usb:zz" is still a USB argument, and PickUsbPort can
// answer it with the expected form.
bool IsUsbArgument(const std::string& argument) {
  if (argument.size() < 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(argument[i])) != "usb:"[i]) return false;
  }
  return true;
}

// In "usb:0403:6001:A9XYZ" the second colon is at 8 and the third at 13: the vendor is the 4
// characters from 4, the product the 4 from 9, the serial the rest from 14.
std::optional<UsbChoice> ParseUsbArgument(const std::string& argument) {
  if (!IsUsbArgument(argument)) return std::nullopt;
  const std::size_t second = argument.find(':', 4);
  if (second == std::string::npos) return std::nullopt;
  const std::size_t third = argument.find(':', second + 1);
  const std::optional<std::uint16_t> vendor = ParseHexId(argument.substr(4, second - 4));
  const std::optional<std::uint16_t> product = ParseHexId(
      argument.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1));
  if (!vendor || !product) return std::nullopt;
  UsbChoice choice;
  choice.vendor = *vendor;
  choice.product = *product;
  if (third != std::string::npos) {
    // Everything after the third colon, so further colons belong to the serial.
    choice.serial = argument.substr(third + 1);
    // A closing colon with no serial after it is refused, not read as "any serial".
    if (choice.serial->empty()) return std::nullopt;
  }
  return choice;
}

// Exactly one match fills port; each other result sets exit and an error that tells the user how
// to go on.
UsbPick PickUsbPort(const std::string& argument, const std::vector<SerialPortInfo>& present) {
  UsbPick pick;
  const std::optional<UsbChoice> choice = ParseUsbArgument(argument);
  if (!choice) {
    pick.exit = kExitUsage;
    pick.error = argument + ": expected usb:VID:PID[:SERIAL] with the ids in hex (such as " +
                 "usb:0403:6001 or usb:0403:6001:A9XYZ)";
    return pick;
  }
  std::vector<SerialPortInfo> usb;
  std::vector<SerialPortInfo> matches;
  for (const SerialPortInfo& port : present) {
    // A port without a vendor ID is not counted as a USB adapter, neither as a match nor in the
    // list the error shows.
    if (port.usbVendor.empty()) continue;
    usb.push_back(port);
    // The IDs are compared as numbers, so case and leading zeros do not matter, and a port whose
    // ID does not parse matches nothing. The serial must be equal to the letter.
    if (ParseHexId(port.usbVendor) == choice->vendor &&
        ParseHexId(port.usbProduct) == choice->product &&
        (!choice->serial || *choice->serial == port.usbSerial)) {
      matches.push_back(port);
    }
  }
  if (matches.size() == 1) {
    pick.port = matches.front();
    return pick;
  }
  const std::string wanted = "USB adapter " + HexId(choice->vendor) + ":" + HexId(choice->product) +
                             (choice->serial ? " with serial " + *choice->serial : "");
  // No match is a port error, and the adapters that are present are listed to choose from. Several
  // matches, below, are a usage error, as the argument was too vague.
  if (matches.empty()) {
    pick.exit = kExitPort;
    pick.error = argument + ": no " + wanted + " is present; " +
                 (usb.empty() ? "no USB serial adapter is present at all"
                              : "the USB serial adapters there are: " + Join(usb));
    return pick;
  }
  pick.exit = kExitUsage;
  // If a serial was given and several ports still match, a longer usb: argument cannot separate
  // them, so the advice turns to the COM number or path.
  pick.error = argument + ": " + std::to_string(matches.size()) + " ports are a " + wanted +
               " (" + Join(matches) + "); " +
               (choice->serial ? "they share the serial: name the port by its COM number or path"
                               : "add :SERIAL to pick one");
  return pick;
}

// A COM name gives its number directly; any other text is registered as an alias and gets the
// number returned. The target keeps the argument as typed beside the "COM<n>" name, so "com007"
// goes with COM7.
std::optional<PortTarget> ResolvePort(const std::string& argument) {
  if (const std::optional<int> number = ComNumber(argument)) {
    return PortTarget{argument, PortItem{u"COM" + Widen(std::to_string(*number)),
                                         static_cast<std::uintptr_t>(*number)}};
  }
  const int number = RegisterSerialPortAlias(argument);
  // A number of 0 or less means that the argument could not be made a port.
  if (number <= 0) return std::nullopt;
  return PortTarget{argument, PortItem{u"COM" + Widen(std::to_string(number)),
                                       static_cast<std::uintptr_t>(number)}};
}

std::string PortOpenAdvice(TeskDeviceError error, const std::string& reason) {
  const std::string hint = PortOpenHint(error, reason);
  // Without a hint nothing is added, or the text would begin with "; ".
  if (hint.empty()) return hint;
  switch (error) {
    case TeskDeviceError::kNoSuchPort:
      return hint + "; 'vid-arer-cli ports' lists the ports there are";
    case TeskDeviceError::kUnsupportedBaud:
      return hint + "; choose another rate with -b";
    default:
      return hint;
  }
}

}  // namespace vid::cli
