// Port names and the port list's sysfs strings. The input is split at NUL bytes into: a tty name,
// its "type" attribute, a USB idVendor, idProduct, manufacturer, product and serial, and a port
// name as a user types it. The names are parsed as such; then a fake sysfs tree holds a USB tty and
// a legacy UART under that name (where it is a valid file name) with those attributes, and is
// listed. Every port listed must carry the number its kernel name gets, and a one-line description.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/operation.h"
#include "platform/text.h"
#include "transport/port_list.h"
#include "transport/port_list_test_hooks.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Fields(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::vector<std::string> fields(count);
  std::size_t field = 0;
  for (std::size_t i = 0; i < size && field < count; ++i) {
    if (data[i] == 0) {
      ++field;
    } else {
      fields[field].push_back(static_cast<char>(data[i]));
    }
  }
  return fields;
}

bool UsableFileName(const std::string& name) {
  return !name.empty() && name.size() < 64 && name != "." && name != ".." &&
         name.find('/') == std::string::npos;
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A tree with a USB serial adapter and a legacy UART whose tty names are both name.
void Build(const fs::path& root, const std::vector<std::string>& f) {
  std::error_code ignored;
  fs::remove_all(root, ignored);
  const fs::path sys = root / "sys", dev = root / "dev";
  fs::create_directories(sys / "class/tty");
  fs::create_directories(dev);
  const auto device = [&](const std::string& rel, const std::string& bus) {
    const fs::path dir = sys / "devices" / rel;
    fs::create_directories(dir);
    fs::create_directories(sys / "bus" / bus / "drivers/drv");
    fs::create_directory_symlink(sys / "bus" / bus, dir / "subsystem");
    fs::create_directory_symlink(sys / "bus" / bus / "drivers/drv", dir / "driver");
    return dir;
  };
  const fs::path usb = device("usb1/1-1", "usb");
  Write(usb / "idVendor", f[2]);
  Write(usb / "idProduct", f[3]);
  Write(usb / "manufacturer", f[4]);
  Write(usb / "product", f[5]);
  Write(usb / "serial", f[6]);
  const fs::path uart = device("platform/serial8250", "platform");
  const std::string& name = f[0];
  const fs::path owner = name.rfind("ttyS", 0) == 0 ? uart : device("usb1/1-1/1-1:1.0", "usb");
  const fs::path entry = owner / "tty" / name;
  fs::create_directories(entry);
  fs::create_directory_symlink(owner, entry / "device");
  fs::create_directory_symlink(entry, sys / "class/tty" / name);
  Write(entry / "type", f[1]);
  Write(dev / name, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vid;
  const std::vector<std::string> f = Fields(data, size, 8);
  const std::optional<int> number = KernelPortNumber(f[0]);
  if (number && (*number < 1 || *number > 898)) std::abort();
  const std::u16string typed = Widen(f[7]);
  PortNumberFromName(typed);
  ParseDecimalPrefix(typed);
  if (!UsableFileName(f[0])) return 0;

  static const fs::path root = [] {
    char name[] = "/tmp/vid-fuzz-ports-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return fs::path(name);
  }();
  Build(root, f);
  SetSerialPortFolder((root / "none").string());
  SetSerialPortRootsForTest((root / "sys").string(), (root / "dev").string());
  const std::vector<SerialPortInfo> ports = EnumerateSerialPorts();
  SetSerialPortRootsForTest("", "");
  if (!number && !ports.empty()) std::abort();
  for (const SerialPortInfo& port : ports) {
    if (port.number != *number || port.name != "COM" + std::to_string(*number)) std::abort();
    if (port.description.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
