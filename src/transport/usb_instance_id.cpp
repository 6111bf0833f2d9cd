// Device instance ids are <enumerator>\<device part>\<instance part>. The USB hub driver makes the
// instance part the device's serial when it reports one, else a location it generates, which
// always holds '&'. The vendor driver of some adapters enumerates its own bus
// ("FTDIBUS\VID_0403+PID_6015+B7777A\0000"): the serial is the device part's third piece, with
// the adapter's port letter appended.
#include "transport/usb_instance_id.h"

#include <cctype>
#include <vector>

namespace vid {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find_first_of(separators);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// "VID_0403" -> "0403"; "" unless four hex digits follow the prefix.
std::string HexId(std::string_view piece, std::string_view prefix) {
  if (!StartsWithNoCase(piece, prefix) || piece.size() != prefix.size() + 4) return {};
  std::string id;
  for (const char c : piece.substr(prefix.size())) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

struct Parsed {
  UsbIdentity identity;
  // Not the USB device itself: one interface of a composite device (an MI_ piece), or a port of a
  // vendor driver's own bus. Its parent may know the serial.
  bool child = false;
};

std::optional<Parsed> Parse(std::string_view instanceId) {
  const std::vector<std::string_view> parts = Split(instanceId, "\\");
  if (parts.size() < 2) return std::nullopt;
  const bool usbBus = parts[0].size() == 3 && StartsWithNoCase(parts[0], "USB");
  const std::vector<std::string_view> pieces = Split(parts[1], usbBus ? "&" : "&+");
  Parsed parsed;
  parsed.child = !usbBus;
  for (const std::string_view piece : pieces) {
    if (std::string id = HexId(piece, "VID_"); !id.empty()) parsed.identity.vendor = id;
    if (std::string id = HexId(piece, "PID_"); !id.empty()) parsed.identity.product = id;
    if (StartsWithNoCase(piece, "MI_")) parsed.child = true;
  }
  if (parsed.identity.vendor.empty() || parsed.identity.product.empty()) return std::nullopt;
  std::string_view serial;
  if (usbBus) {
    if (parts.size() > 2 && !parsed.child) serial = parts[2];
  } else {
    // VID_vvvv+PID_pppp+<serial><port letter>
    const std::vector<std::string_view> joined = Split(parts[1], "+");
    if (joined.size() == 3 && joined[2].size() >= 2) serial = joined[2].substr(0, joined[2].size() - 1);
  }
  if (serial.find('&') == std::string_view::npos) parsed.identity.serial = std::string(serial);
  return parsed;
}

}  // namespace

std::optional<UsbIdentity> UsbIdentityOfInstanceId(std::string_view instanceId,
                                                   std::string_view parentId) {
  std::optional<Parsed> port = Parse(instanceId);
  if (!port) return std::nullopt;
  if (port->identity.serial.empty() && port->child) {
    const std::optional<Parsed> parent = Parse(parentId);
    if (parent && !parent->child && parent->identity.vendor == port->identity.vendor &&
        parent->identity.product == port->identity.product) {
      port->identity.serial = parent->identity.serial;
    }
  }
  return port->identity;
}

}  // namespace vid
