// The callback that reads a command answer: 16-bit status and 32-bit value, little-endian.
#pragma once

#include <cstdint>

#include "platform/command_wire.h"

namespace vid {

inline constexpr std::uint16_t kBadAnswerLength = 0xA005;

// For a count other than 6 returns 0xA005 and stores nothing; otherwise stores the value of bytes
// 2..5 through user (a std::uint32_t*) and returns the status of bytes 0..1.
std::uint16_t ResponseHandler(void* reserved, const std::uint8_t* data, int count, void* user);

}  // namespace vid
