// Serial-port enumeration on Linux: process aliases, COM<n> links in the ports folder and the
// kernel's serial ttys, merged into one list of numbered ports.
#include "transport/port_list.h"

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "transport/data_paths.h"
#include "transport/port_list_test_hooks.h"
#include "transport/program_folder.h"

namespace vid {
namespace {

constexpr int kFirstAliasNumber = 1000;

// The kernel's serial device families: a tty named prefix<k> (k < 99) is port base + k.
struct KernelFamily {
  std::string_view prefix;
  int base;
};
constexpr KernelFamily kKernelFamilies[] = {
    {"ttyS", 1},     {"ttyUSB", 100}, {"ttyACM", 200}, {"ttyAMA", 300}, {"ttyXRUSB", 400},
    {"ttymxc", 500}, {"ttySAC", 600}, {"ttyO", 700},   {"ttyTHS", 800},
};

struct Alias {
  std::string resolved;  // what it opens
  std::string given;     // as the caller named it
};

struct Registry {
  std::mutex mutex;
  std::string folder;  // "" = beside the executable
  std::string sysRoot;
  std::string devRoot;
  std::map<int, Alias> aliases;
};

Registry& State() {
  static Registry registry;
  return registry;
}

// Serialises RegisterSerialPortAlias so two threads registering one path get one number.
std::mutex& RegisterMutex() {
  static std::mutex mutex;
  return mutex;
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

std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// True when the user database puts this process's user in group gid, whether or not this session
// has it yet (a usermod takes effect at the next login).
bool UserIsListedInGroup(gid_t gid) {
  const passwd* user = getpwuid(getuid());
  if (user == nullptr) return false;
  if (user->pw_gid == gid) return true;
  const group* entry = getgrgid(gid);
  if (entry == nullptr) return false;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (std::string(*member) == user->pw_name) return true;
  }
  return false;
}

// Why this process may not open path for reading and writing, with the fix; "" when it may (root
// may open anything, which access() knows).
std::string AccessProblem(const std::string& path) {
  if (access(path.c_str(), R_OK | W_OK) == 0) return {};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};  // gone: not an access question
  const std::string cannot = "this user may not open " + path;
  const bool groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (!groupMayOpen || st.st_gid == 0) {
    // Joining root's group, or a group without read and write, would not help.
    const passwd* owner = getpwuid(st.st_uid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return cannot + " (owner " + (owner != nullptr ? owner->pw_name : std::to_string(st.st_uid)) +
           ", group " + GroupName(st.st_gid) + ", mode " + mode +
           "): give it a group of its own that may read and write it (a udev rule), or run as "
           "its owner";
  }
  const std::string group = GroupName(st.st_gid);
  if (UserIsListedInGroup(st.st_gid)) {
    return cannot + ": it belongs to group '" + group +
           "', which this user joined after logging in; log out and in again";
  }
  return cannot + ": it belongs to group '" + group + "'; run sudo usermod -aG " + group +
         " $USER, then log out and in again";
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

void AddLinkPorts(const std::string& folder, std::map<int, SerialPortInfo>& ports) {
  for (const std::string& name : ListDirectory(folder)) {
    if (std::optional<SerialPortInfo> port = LinkPort(folder, name)) {
      const int number = port->number;
      ports[number] = std::move(*port);
    }
  }
}

std::map<int, Alias> Aliases() {
  Registry& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.aliases;
}

SerialPortInfo AliasPort(int number, const Alias& alias) {
  SerialPortInfo port;
  port.number = number;
  port.name = "COM" + std::to_string(number);
  port.devicePath = alias.resolved;
  port.description = "alias of " + alias.given;
  return port;
}

// Port number alone, from the highest-priority source that has it, without listing the others:
// the alias table, the one COM<n> entry of the ports folder, the one kernel tty the number's
// family formula names. No access check.
std::optional<SerialPortInfo> LookUpPort(int number) {
  if (number <= 0) return std::nullopt;
  std::optional<Alias> alias;
  {
    Registry& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (const auto found = state.aliases.find(number); found != state.aliases.end()) {
      alias = found->second;
    }
  }
  // An alias whose device is gone leaves its number to the lower sources until it returns.
  if (alias && Exists(alias->resolved)) return AliasPort(number, *alias);
  if (std::optional<SerialPortInfo> link =
          LinkPort(SerialPortFolder(), "COM" + std::to_string(number))) {
    return link;
  }
  const std::string tty = KernelPortName(number);
  if (tty.empty()) return std::nullopt;
  return KernelPort(CurrentRoots(), tty);
}

void AddAliasPorts(std::map<int, SerialPortInfo>& ports) {
  for (const auto& [number, alias] : Aliases()) {
    if (!Exists(alias.resolved)) continue;  // gone until the device comes back
    ports[number] = AliasPort(number, alias);
  }
}

}  // namespace

void SetSerialPortRootsForTest(const std::string& sysRoot, const std::string& devRoot) {
  Registry& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sysRoot = sysRoot;
  state.devRoot = devRoot;
}

std::vector<SerialPortInfo> EnumerateSerialPorts() {
  std::map<int, SerialPortInfo> ports;
  // Lower priority first: a later source replaces an earlier one's entry for the same number.
  AddKernelPorts(CurrentRoots(), ports);
  AddLinkPorts(SerialPortFolder(), ports);
  AddAliasPorts(ports);
  std::vector<SerialPortInfo> list;
  list.reserve(ports.size());
  for (auto& entry : ports) {
    entry.second.accessProblem = AccessProblem(entry.second.devicePath);
    list.push_back(std::move(entry.second));
  }
  return list;
}

std::optional<SerialPortInfo> FindSerialPort(int number) {
  std::optional<SerialPortInfo> port = LookUpPort(number);
  if (port) port->accessProblem = AccessProblem(port->devicePath);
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
    Registry& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.folder.empty()) return state.folder;
  }
  return PortsFolderLocation(CurrentPathEnvironment());
}

void SetSerialPortFolder(const std::string& folder) {
  Registry& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.folder = folder;
}

int RegisterSerialPortAlias(const std::string& devicePath) {
  std::lock_guard<std::mutex> serial(RegisterMutex());
  const std::optional<std::string> resolved = RealPath(devicePath);
  if (!resolved) return 0;
  // Without listing the kernel's ports: every number that could list this path (its links, its
  // aliases, the kernel tty of its name) is looked up alone, lowest first as the listing would
  // find it; kernel numbers stay below the alias range, so only links and aliases can take one.
  std::map<int, SerialPortInfo> links;
  AddLinkPorts(SerialPortFolder(), links);
  const std::map<int, Alias> aliases = Aliases();
  std::set<int> candidates, used;
  for (const auto& [number, link] : links) {
    used.insert(number);
    if (link.devicePath == *resolved) candidates.insert(number);
  }
  for (const auto& [number, alias] : aliases) {
    used.insert(number);
    if (alias.resolved == *resolved) candidates.insert(number);
  }
  const Roots roots = CurrentRoots();
  const std::string name = BaseName(*resolved);
  if (const std::optional<int> kernel = KernelPortNumber(name)) {
    if (RealPath(roots.dev + "/" + name) == resolved) candidates.insert(*kernel);
  }
  for (const int number : candidates) {
    const std::optional<SerialPortInfo> port = LookUpPort(number);
    if (port && RealPath(port->devicePath).value_or(port->devicePath) == *resolved) return number;
  }
  Registry& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // An alias whose device vanished for a while keeps its number when the device returns.
  for (const auto& [number, alias] : state.aliases) {
    if (alias.resolved == *resolved) return number;
    used.insert(number);
  }
  int number = kFirstAliasNumber;
  while (used.count(number) != 0) ++number;
  state.aliases[number] = {*resolved, devicePath};
  return number;
}

void UnregisterSerialPortAlias(int number) {
  Registry& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.aliases.erase(number);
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

std::vector<int> FindProcessesUsing(const std::string& devicePath) {
  std::vector<int> pids;
  struct stat target {};
  if (stat(devicePath.c_str(), &target) != 0) return pids;
  const pid_t self = getpid();
  for (const std::string& entry : ListDirectory("/proc")) {
    const std::optional<int> pid = ParseIndex(entry, 9);
    if (!pid || *pid == self) continue;
    const std::string fdDir = "/proc/" + entry + "/fd";
    for (const std::string& fd : ListDirectory(fdDir)) {
      const std::string link = fdDir + "/" + fd;
      char text[PATH_MAX];
      const ssize_t n = readlink(link.c_str(), text, sizeof text);
      if (n <= 0 || text[0] != '/') continue;  // sockets, pipes and anonymous inodes
      struct stat st {};
      if (stat(link.c_str(), &st) != 0) continue;
      const bool same = S_ISCHR(target.st_mode)
                            ? S_ISCHR(st.st_mode) && st.st_rdev == target.st_rdev
                            : st.st_dev == target.st_dev && st.st_ino == target.st_ino;
      if (same) {
        pids.push_back(*pid);
        break;
      }
    }
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace vid
