// The COM ports Windows has, numbered as Windows numbers them: the serial-device map in the
// registry (HARDWARE\DEVICEMAP\SERIALCOMM), ports the DOS device namespace knows but the map lacks
// (virtual port drivers that skip it), descriptions from SetupAPI (friendly name, and the USB
// vendor, product and serial from the device instance ids), and the aliases this process
// registered for other device paths, numbered from 1000 up.
#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>
// After setupapi.h: the configuration manager's calls for a device's parent.
#include <cfgmgr32.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "transport/port_list.h"
#include "transport/usb_instance_id.h"
#include "transport/win32_text.h"

namespace vid {
namespace {

constexpr int kFirstAlias = 1000;

// "COM12" -> 12; 0 for anything else.
int ComNumberOf(const std::wstring& name) {
  if (name.size() < 4 || name.size() > 8 || _wcsnicmp(name.c_str(), L"COM", 3) != 0) return 0;
  int number = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return 0;
    number = number * 10 + (name[i] - L'0');
  }
  return number;
}

SerialPortInfo PortEntry(int number, std::string description) {
  SerialPortInfo info;
  info.number = number;
  info.name = "COM" + std::to_string(number);
  info.devicePath = "\\\\.\\" + info.name;
  info.description = std::move(description);
  return info;
}

// number -> the kernel device behind it ("\Device\Serial0"), from the serial-device map.
void ReadDeviceMap(std::map<int, SerialPortInfo>& ports) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    wchar_t data[256];
    DWORD dataBytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &dataBytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataBytes / sizeof(wchar_t)] = L'\0';
    const int number = ComNumberOf(data);
    if (number > 0) ports.emplace(number, PortEntry(number, win::Utf8FromWide({name, nameLength})));
  }
  RegCloseKey(key);
}

// True when \\.\COM<n> names a device: an open without access rights asks only that, and a port
// another program holds answers "access denied" or "sharing violation". Asked only for names the
// DOS namespace does not know: on Windows that is a number with no port (the open fails at once and
// touches no line); under Wine, the dosdevices links.
bool ComDeviceAnswers(int number) {
  const std::wstring path = L"\\\\.\\COM" + std::to_wstring(number);
  HANDLE h = CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return true;
  }
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

void AddDosDevice(std::map<int, SerialPortInfo>& ports, int number) {
  if (number <= 0 || ports.count(number) != 0) return;
  const std::wstring name = L"COM" + std::to_wstring(number);
  wchar_t target[512] = {};
  if (QueryDosDeviceW(name.c_str(), target, 511) != 0) {
    ports.emplace(number, PortEntry(number, win::Utf8FromWide(target)));
  } else if (ComDeviceAnswers(number)) {
    ports.emplace(number, PortEntry(number, ""));
  }
}

// COM names the DOS device namespace has: virtual port drivers that skip the device map. Wine's
// dosdevices links show neither in the namespace's list nor to QueryDosDevice, only to an open,
// so the usual range is asked for one by one as well.
void ReadDosDevices(std::map<int, SerialPortInfo>& ports) {
  constexpr int kAskedRange = 256;
  for (int number = 1; number <= kAskedRange; ++number) AddDosDevice(ports, number);
  std::wstring names(1 << 16, L'\0');
  DWORD n = 0;
  for (;;) {
    n = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (n != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() > (1u << 22)) break;
    names.resize(names.size() * 2);
  }
  for (const wchar_t* p = names.c_str(); p < names.c_str() + n && *p != L'\0'; p += wcslen(p) + 1) {
    AddDosDevice(ports, ComNumberOf(p));
  }
}

std::string RegistryText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t text[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                         reinterpret_cast<BYTE*>(text), sizeof text - 2, nullptr)) {
    return {};
  }
  return win::Utf8FromWide(text);  // a multi-string's first entry is the most specific id
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (!SetupDiGetDeviceInstanceIdW(set, &device, id, MAX_DEVICE_ID_LEN, nullptr)) return {};
  return win::Utf8FromWide(id);
}

// The instance id of the device's parent in the device tree ("" at the root or when not told).
std::string ParentInstanceId(DEVINST device) {
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, device, 0) != CR_SUCCESS) return {};
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(parent, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return win::Utf8FromWide(id);
}

// Vendor, product and serial into the entry, and a description that reads as the Linux list's:
// "USB 0403:6001 USB Serial Port (COM5) (serial A12345)".
void AddUsbIdentity(HDEVINFO set, SP_DEVINFO_DATA& device, SerialPortInfo& port,
                    const std::string& name) {
  const std::string id = InstanceId(set, device);
  std::optional<UsbIdentity> usb = UsbIdentityOfInstanceId(id);
  if (usb && usb->serial.empty()) {
    usb = UsbIdentityOfInstanceId(id, ParentInstanceId(device.DevInst));
  }
  if (!usb) return;
  port.usbVendor = usb->vendor;
  port.usbProduct = usb->product;
  port.usbSerial = usb->serial;
  port.description = "USB " + usb->vendor + ":" + usb->product;
  if (!name.empty()) port.description += " " + name;
  if (!usb->serial.empty()) port.description += " (serial " + usb->serial + ")";
}

// Friendly names ("USB Serial Port (COM5)") and USB identities of the Ports class devices.
void ReadDescriptions(std::map<int, SerialPortInfo>& ports) {
  static const GUID kPortsClass = {
      0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
  HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, i, &device)) break;
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t portName[64] = {};
    DWORD bytes = sizeof portName - 2;
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                     reinterpret_cast<BYTE*>(portName), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    const auto found = ports.find(ComNumberOf(portName));
    if (found == ports.end()) continue;
    std::string description = RegistryText(set, device, SPDRP_FRIENDLYNAME);
    if (description.empty()) description = RegistryText(set, device, SPDRP_DEVICEDESC);
    if (!description.empty()) found->second.description = description;
    AddUsbIdentity(set, device, found->second, description);
  }
  SetupDiDestroyDeviceInfoList(set);
}

struct Registry {
  std::mutex mutex;
  std::map<int, std::string> aliases;  // number -> device path
  std::string folder;
};

Registry& State() {
  static Registry registry;
  return registry;
}

bool DeviceExists(const std::string& path) {
  const std::wstring wide = win::WideFromUtf8(path);
  if (wide.empty()) return false;
  // A COM name, with or without the device-namespace prefix, exists when the namespace knows it.
  std::wstring name = wide.rfind(L"\\\\.\\", 0) == 0 ? wide.substr(4) : wide;
  wchar_t target[512];
  if (const int number = ComNumberOf(name); number > 0) {
    return QueryDosDeviceW(name.c_str(), target, 512) != 0 || ComDeviceAnswers(number);
  }
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::vector<SerialPortInfo> EnumerateSerialPorts() {
  std::map<int, SerialPortInfo> ports;
  ReadDeviceMap(ports);
  ReadDosDevices(ports);
  ReadDescriptions(ports);
  {
    Registry& state = State();
    std::lock_guard lock(state.mutex);
    for (const auto& [number, path] : state.aliases) {
      SerialPortInfo info;
      info.number = number;
      info.name = "COM" + std::to_string(number);
      info.devicePath = path;
      info.description = "alias of " + path;
      ports[number] = std::move(info);
    }
  }
  std::vector<SerialPortInfo> out;
  out.reserve(ports.size());
  for (auto& [number, info] : ports) out.push_back(std::move(info));
  return out;
}

std::optional<SerialPortInfo> FindSerialPort(int number) {
  for (SerialPortInfo& port : EnumerateSerialPorts()) {
    if (port.number == number) return std::move(port);
  }
  // Past the range the listing asks for one by one.
  std::map<int, SerialPortInfo> one;
  AddDosDevice(one, number);
  if (one.empty()) return std::nullopt;
  return std::move(one.begin()->second);
}

std::optional<int> FindSerialPortNumber(const std::string& devicePath) {
  const std::string wanted = Upper(devicePath);
  for (const SerialPortInfo& port : EnumerateSerialPorts()) {
    if (Upper(port.devicePath) == wanted || Upper(port.name) == wanted) return port.number;
  }
  return std::nullopt;
}

// Windows has no ports folder: COM names come from the system. The setting is kept so that callers
// that set it read back what they set.
std::string SerialPortFolder() {
  Registry& state = State();
  std::lock_guard lock(state.mutex);
  return state.folder;
}

void SetSerialPortFolder(const std::string& folder) {
  Registry& state = State();
  std::lock_guard lock(state.mutex);
  state.folder = folder;
}

int RegisterSerialPortAlias(const std::string& devicePath) {
  if (!DeviceExists(devicePath)) return 0;
  if (const std::optional<int> number = FindSerialPortNumber(devicePath)) return *number;
  Registry& state = State();
  std::lock_guard lock(state.mutex);
  int number = kFirstAlias;
  while (state.aliases.count(number) != 0) ++number;
  state.aliases[number] = devicePath;
  return number;
}

void UnregisterSerialPortAlias(int number) {
  Registry& state = State();
  std::lock_guard lock(state.mutex);
  state.aliases.erase(number);
}

// Kernel tty names are a Linux notion: no Windows port has one.
std::optional<int> KernelPortNumber(std::string_view /*ttyName*/) {
  return std::nullopt;
}

// Windows does not tell which process holds a COM port (handles of other processes are not
// listed to a normal user), so the busy advice names none.
std::vector<int> FindProcessesUsing(const std::string& /*devicePath*/) {
  return {};
}

}  // namespace vid
