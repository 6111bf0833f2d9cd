// Looking up the protocol table.
#include "device/protocols.h"

#include <cctype>

namespace vid {

const ProtocolInfo* FindProtocol(std::string_view name) {
  for (const ProtocolInfo& protocol : kProtocols) {
    if (protocol.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) == protocol.name[i];
    }
    if (same) return &protocol;
  }
  return nullptr;
}

const ProtocolInfo* ProtocolOfType(OperationType type) {
  for (const ProtocolInfo& protocol : kProtocols) {
    if (protocol.type == type) return &protocol;
  }
  return nullptr;
}

}  // namespace vid
