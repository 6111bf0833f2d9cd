// The download protocols, described once: what the command line's options, default baud rates and
// help texts, the window's commands and the documents' tables are read from.
#pragma once

#include <array>
#include <string_view>

#include "device/operation.h"

namespace vid {

struct ProtocolInfo {
  std::string_view name;  // as the command line spells it
  OperationType type;     // the operation that transfers the image
  int defaultBaud;        // when the Baudrate control is absent
  bool queryFirst;        // the firmware information query runs first (mode and partition)
  std::string_view help;  // how the image reaches the device, within 60 characters
};

inline constexpr std::array<ProtocolInfo, 3> kProtocols = {{
    {"command", OperationType::kCommandModeDownload, kCommandBaudRate, true,
     "the firmware query, then packets through the command channel"},
    {"pull", OperationType::kDeviceRequestedDownload, kLoaderBaudRate, false,
     "the device's loader asks for the image (AA 55 frames)"},
    {"push", OperationType::kPushedPacketDownload, kLoaderBaudRate, false,
     "the tool pushes SY..TC packets at the -b rate"},
}};

// Each download operation has exactly one row; a new OperationType without its row fails here.
static_assert(kProtocols.size() == static_cast<std::size_t>(OperationType::kPushedPacketDownload));

// The help texts fit the command line's protocol table.
static_assert([] {
  for (const ProtocolInfo& protocol : kProtocols) {
    if (protocol.help.size() > 60) return false;
  }
  return true;
}());

// The row of that name (any letter case); nullptr when there is none.
const ProtocolInfo* FindProtocol(std::string_view name);
// The row of that download operation; nullptr for the query.
const ProtocolInfo* ProtocolOfType(OperationType type);

}  // namespace vid
