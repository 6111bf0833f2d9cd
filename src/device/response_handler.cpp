#include "device/response_handler.h"

namespace vid {

std::uint16_t ResponseHandler(void* /*reserved*/, const std::uint8_t* data, int count,
                              void* user) {
  if (count != static_cast<int>(channel::kReplyBodySize) || data == nullptr) {
    return kBadAnswerLength;
  }
  if (user != nullptr) {
    *static_cast<std::uint32_t*>(user) = static_cast<std::uint32_t>(data[2]) |
                                         static_cast<std::uint32_t>(data[3]) << 8 |
                                         static_cast<std::uint32_t>(data[4]) << 16 |
                                         static_cast<std::uint32_t>(data[5]) << 24;
  }
  return static_cast<std::uint16_t>(data[0] | data[1] << 8);
}

}  // namespace vid
