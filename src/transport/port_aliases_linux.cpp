// The alias registry on Linux: device paths this process named by path (a -p /dev/..., a virtual
// device's slave), numbered from 1000 up unless a lower source already lists them.
#include <map>
#include <mutex>
#include <set>

#include "transport/port_list.h"
#include "transport/port_sources_linux.h"

namespace vid {
namespace {

using port_sources::BaseName;
using port_sources::Exists;
using port_sources::RealPath;

constexpr int kFirstAliasNumber = 1000;

struct Alias {
  std::string resolved;  // what it opens
  std::string given;     // as the caller named it
};

struct Registry {
  std::mutex mutex;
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

}  // namespace

namespace port_sources {

std::optional<SerialPortInfo> PresentAlias(int number) {
  std::optional<Alias> alias;
  {
    Registry& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (const auto found = state.aliases.find(number); found != state.aliases.end()) {
      alias = found->second;
    }
  }
  // An alias whose device is gone leaves its number to the lower sources until it returns.
  if (!alias || !Exists(alias->resolved)) return std::nullopt;
  return AliasPort(number, *alias);
}

void AddAliasPorts(std::map<int, SerialPortInfo>& ports) {
  for (const auto& [number, alias] : Aliases()) {
    if (!Exists(alias.resolved)) continue;  // gone until the device comes back
    ports[number] = AliasPort(number, alias);
  }
}

}  // namespace port_sources

int RegisterSerialPortAlias(const std::string& devicePath) {
  std::lock_guard<std::mutex> serial(RegisterMutex());
  const std::optional<std::string> resolved = RealPath(devicePath);
  if (!resolved) return 0;
  // Without listing the kernel's ports: every number that could list this path (its links, its
  // aliases, the kernel tty of its name) is looked up alone, lowest first as the listing would
  // find it; kernel numbers stay below the alias range, so only links and aliases can take one.
  std::map<int, SerialPortInfo> links;
  port_sources::AddLinkPorts(SerialPortFolder(), links);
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
  const std::string name = BaseName(*resolved);
  if (const std::optional<int> kernel = KernelPortNumber(name)) {
    if (RealPath(port_sources::DevRoot() + "/" + name) == resolved) candidates.insert(*kernel);
  }
  for (const int number : candidates) {
    const std::optional<SerialPortInfo> port = port_sources::LookUpPort(number);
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

}  // namespace vid
