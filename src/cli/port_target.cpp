// Port arguments and advice for ports that do not open.
#include "cli/port_target.h"

#include <cctype>

#include "cli/port_target_os.h"
#include "platform/serial_ports.h"
#include "platform/text.h"

namespace vid::cli {
namespace {

std::optional<int> ComNumber(const std::string& argument) {
  if (argument.size() < 4 || argument.size() > 13) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(argument[i])) != "COM"[i]) return std::nullopt;
  }
  long long number = 0;
  for (std::size_t i = 3; i < argument.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(argument[i]))) return std::nullopt;
    number = number * 10 + (argument[i] - '0');
  }
  if (number > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(number);
}

std::string BusyAdvice(const std::string& devicePath) {
  const std::vector<int> pids =
      devicePath.empty() ? std::vector<int>{} : FindProcessesUsing(devicePath);
  if (pids.empty()) return "another program holds it: close that program and try again";
  std::string holders;
  for (const int pid : pids) {
    if (!holders.empty()) holders += ", ";
    const std::string name = ProcessName(pid);
    holders += name.empty() ? "process " + std::to_string(pid)
                            : "process " + std::to_string(pid) + " (" + name + ")";
  }
  return "it is held by " + holders + ": close that program and try again";
}

}  // namespace

std::optional<PortTarget> ResolvePort(const std::string& argument) {
  if (const std::optional<int> number = ComNumber(argument)) {
    return PortTarget{argument, PortItem{u"COM" + Widen(std::to_string(*number)),
                                         static_cast<std::uintptr_t>(*number)}};
  }
  const int number = RegisterSerialPortAlias(argument);
  if (number <= 0) return std::nullopt;
  return PortTarget{argument, PortItem{u"COM" + Widen(std::to_string(number)),
                                       static_cast<std::uintptr_t>(number)}};
}

std::string PortDevicePath(int number) {
  const std::optional<SerialPortInfo> port = FindSerialPort(number);
  return port ? port->devicePath : std::string();
}

std::string PortOpenAdvice(TeskDeviceError error, const std::string& reason,
                           const std::string& devicePath) {
  if (reason.empty()) return "";
  switch (error) {
    case TeskDeviceError::kPermissionDenied:
      return reason + "; " + GroupAdvice(devicePath);
    case TeskDeviceError::kPortBusy:
      return reason + "; " + BusyAdvice(devicePath);
    case TeskDeviceError::kNoSuchPort:
      return reason + "; 'vid-arer-cli ports' lists the ports there are";
    case TeskDeviceError::kUnsupportedBaud:
      return reason + "; choose another rate with -b";
    default:
      return reason;
  }
}

}  // namespace vid::cli
