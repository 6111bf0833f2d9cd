// Serial-port enumeration on Linux: the COM<n> links of the ports folder and the kernel's serial
// ttys, merged with the process's aliases (port_aliases_linux.cpp) into one list of numbered ports.
#include "transport/port_list.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "transport/data_paths.h"
#include "transport/port_access.h"
#include "transport/port_list_test_hooks.h"
#include "transport/port_sources_linux.h"
#include "transport/program_folder.h"

namespace vid {
namespace port_sources {
namespace {

// The kernel's serial device families: a tty named prefix<k> (k < 99) is port base + k.
struct KernelFamily {
  std::string_view prefix;
  int base;
};
constexpr KernelFamily kKernelFamilies[] = {
    {"ttyS", 1},     {"ttyUSB", 100}, {"ttyACM", 200}, {"ttyAMA", 300}, {"ttyXRUSB", 400},
    {"ttymxc", 500}, {"ttySAC", 600}, {"ttyO", 700},   {"ttyTHS", 800},
};

struct Registry {
  std::mutex mutex;
  std::string folder;  // "" = beside the executable
  std::string sysRoot;
  std::string devRoot;
};

Registry& State() {
  static Registry registry;
  return registry;
}

struct Roots {
  std::string sys;
  std::string dev;
};

Roots CurrentRoots() {
  Registry& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return {state.sysRoot.empty() ? "/sys" : state.sysRoot,
          state.devRoot.empty() ? "/dev" : state.devRoot};
}

}  // namespace

std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// "" once the path has no parent left.
std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// First line of a small sysfs attribute, without trailing blanks; "" when unreadable.
std::string ReadAttribute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

std::string LinkName(const std::string& link) {
  const std::optional<std::string> target = RealPath(link);
  return target ? BaseName(*target) : std::string();
}

std::string Subsystem(const std::string& device) {
  return LinkName(device + "/subsystem");
}

// Serial-core port devices ("serial-base" bus) sit between a tty and the hardware that owns it.
std::string HardwareDevice(const std::string& device) {
  std::string d = device;
  while (Subsystem(d) == "serial-base") {
    const std::string up = Parent(d);
    if (up.empty()) break;
    d = up;
  }
  return d;
}

}  // namespace

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string DevRoot() {
  return CurrentRoots().dev;
}

namespace {

// A decimal index without sign or leading zeros, at most maxDigits long.
std::optional<int> ParseIndex(std::string_view digits, std::size_t maxDigits) {
  if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int> ParseComName(std::string_view name) {
  if (name.substr(0, 3) != "COM") return std::nullopt;
  const std::optional<int> n = ParseIndex(name.substr(3), 9);
  if (!n || *n == 0) return std::nullopt;
  return n;
}

std::string UsbDescription(const std::string& usbDevice) {
  std::string text = "USB " + ReadAttribute(usbDevice + "/idVendor") + ":" +
                     ReadAttribute(usbDevice + "/idProduct");
  for (const char* attribute : {"manufacturer", "product"}) {
    const std::string value = ReadAttribute(usbDevice + "/" + attribute);
    if (!value.empty()) text += " " + value;
  }
  const std::string serial = ReadAttribute(usbDevice + "/serial");
  if (!serial.empty()) text += " (serial " + serial + ")";
  return text;
}

// The USB device a tty hangs from (the nearest parent with ids), "" when it is not on USB.
std::string UsbParent(const std::string& sysRoot, const std::string& device) {
  const std::string prefix = (RealPath(sysRoot).value_or(sysRoot)) + "/";
  for (std::string d = device; d.size() > prefix.size() && d.compare(0, prefix.size(), prefix) == 0;
       d = Parent(d)) {
    if (Exists(d + "/idVendor") && Exists(d + "/idProduct")) return d;
  }
  return {};
}

SerialPortInfo DescribeKernelDevice(const std::string& sysRoot, const std::string& device) {
  SerialPortInfo info;
  if (const std::string usb = UsbParent(sysRoot, device); !usb.empty()) {
    info.description = UsbDescription(usb);
    info.usbVendor = ReadAttribute(usb + "/idVendor");
    info.usbProduct = ReadAttribute(usb + "/idProduct");
    info.usbSerial = ReadAttribute(usb + "/serial");
    return info;
  }
  const std::string driver = LinkName(HardwareDevice(device) + "/driver");
  info.description = driver.empty() ? LinkName(device + "/driver") : driver;
  return info;
}

// The 8250 driver lists its legacy ports whether or not a UART answers there; only a detected
// UART type (non-zero) makes such a port real. Anything unclear counts as a placeholder.
bool IsPlaceholderUart(const std::string& ttyEntry, const std::string& device) {
  if (Subsystem(HardwareDevice(device)) != "platform") return false;
  const std::optional<int> type = ParseIndex(ReadAttribute(ttyEntry + "/type"), 9);
  return !type || *type == 0;
}

// The kernel tty called name as a port, or nullopt when it is not one: outside the family table,
// without a driver, without its device node, or a legacy UART placeholder.
std::optional<SerialPortInfo> KernelPort(const Roots& roots, const std::string& name) {
  const std::optional<int> number = KernelPortNumber(name);
  if (!number) return std::nullopt;
  const std::string entry = roots.sys + "/class/tty/" + name;
  const std::optional<std::string> device = RealPath(entry + "/device");
  if (!device || !RealPath(*device + "/driver")) return std::nullopt;
  const std::string devicePath = roots.dev + "/" + name;
  if (!Exists(devicePath)) return std::nullopt;
  if (*number < 100 && IsPlaceholderUart(entry, *device)) return std::nullopt;  // the ttyS family
  SerialPortInfo info = DescribeKernelDevice(roots.sys, *device);
  info.number = *number;
  info.name = "COM" + std::to_string(*number);
  info.devicePath = devicePath;
  return info;
}

// The one tty name that KernelPortNumber maps to number, "" when none does.
std::string KernelPortName(int number) {
  for (const KernelFamily& family : kKernelFamilies) {
    if (number >= family.base && number < family.base + 99) {
      return std::string(family.prefix) + std::to_string(number - family.base);
    }
  }
  return {};
}

void AddKernelPorts(const Roots& roots, std::map<int, SerialPortInfo>& ports) {
  for (const std::string& name : ListDirectory(roots.sys + "/class/tty")) {
    if (std::optional<SerialPortInfo> port = KernelPort(roots, name)) {
      const int number = port->number;
      ports[number] = std::move(*port);
    }
  }
}

// The link folder/name as a port, or nullopt unless it is a COM<n> link to a character device.
std::optional<SerialPortInfo> LinkPort(const std::string& folder, const std::string& name) {
  const std::optional<int> number = ParseComName(name);
  if (!number) return std::nullopt;
  const std::string path = folder + "/" + name;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  const std::optional<std::string> resolved = RealPath(path);
  if (!resolved || stat(resolved->c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  const std::string shown = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : *resolved;
  SerialPortInfo port;
  port.number = *number;
  port.name = name;
  port.devicePath = *resolved;
  port.description = "link to " + shown;
  return port;
}

}  // namespace

void AddLinkPorts(const std::string& folder, std::map<int, SerialPortInfo>& ports) {
  for (const std::string& name : ListDirectory(folder)) {
    if (std::optional<SerialPortInfo> port = LinkPort(folder, name)) {
      const int number = port->number;
      ports[number] = std::move(*port);
    }
  }
}

std::optional<SerialPortInfo> LookUpPort(int number) {
  if (number <= 0) return std::nullopt;
  if (std::optional<SerialPortInfo> alias = PresentAlias(number)) return alias;
  if (std::optional<SerialPortInfo> link =
          LinkPort(SerialPortFolder(), "COM" + std::to_string(number))) {
    return link;
  }
  const std::string tty = KernelPortName(number);
  if (tty.empty()) return std::nullopt;
  return KernelPort(CurrentRoots(), tty);
}

}  // namespace port_sources

using port_sources::KernelFamily;
using port_sources::kKernelFamilies;
using port_sources::ParseIndex;
using port_sources::RealPath;

void SetSerialPortRootsForTest(const std::string& sysRoot, const std::string& devRoot) {
  port_sources::Registry& state = port_sources::State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sysRoot = sysRoot;
  state.devRoot = devRoot;
}

std::vector<SerialPortInfo> EnumerateSerialPorts() {
  std::map<int, SerialPortInfo> ports;
  // Lower priority first: a later source replaces an earlier one's entry for the same number.
  port_sources::AddKernelPorts(port_sources::CurrentRoots(), ports);
  port_sources::AddLinkPorts(SerialPortFolder(), ports);
  port_sources::AddAliasPorts(ports);
  std::vector<SerialPortInfo> list;
  list.reserve(ports.size());
  for (auto& entry : ports) {
    entry.second.accessProblem = PortAccessProblem(entry.second.devicePath);
    list.push_back(std::move(entry.second));
  }
  return list;
}

std::optional<SerialPortInfo> FindSerialPort(int number) {
  std::optional<SerialPortInfo> port = port_sources::LookUpPort(number);
  if (port) port->accessProblem = PortAccessProblem(port->devicePath);
  return port;
}

std::optional<int> FindSerialPortNumber(const std::string& devicePath) {
  const std::string wanted = RealPath(devicePath).value_or(devicePath);
  for (const SerialPortInfo& port : EnumerateSerialPorts()) {
    if (RealPath(port.devicePath).value_or(port.devicePath) == wanted) return port.number;
  }
  return std::nullopt;
}

std::string SerialPortFolder() {
  {
    port_sources::Registry& state = port_sources::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.folder.empty()) return state.folder;
  }
  return PortsFolderLocation(CurrentPathEnvironment());
}

void SetSerialPortFolder(const std::string& folder) {
  port_sources::Registry& state = port_sources::State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.folder = folder;
}

std::optional<int> KernelPortNumber(std::string_view ttyName) {
  // "ttyS" also starts "ttySAC1": only a prefix followed by nothing but the index matches.
  for (const KernelFamily& family : kKernelFamilies) {
    if (ttyName.substr(0, family.prefix.size()) != family.prefix) continue;
    const std::optional<int> index = ParseIndex(ttyName.substr(family.prefix.size()), 2);
    if (index && *index < 99) return family.base + *index;
  }
  return std::nullopt;
}

}  // namespace vid
