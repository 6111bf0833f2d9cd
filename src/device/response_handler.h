// The callback that reads a command answer: 16-bit status and 32-bit value, little-endian.
#pragma once

#include <cstdint>

namespace vid {

// Answer length the device sends; any other length is a broken answer.
inline constexpr int kAnswerSize = 6;
inline constexpr std::uint16_t kBadAnswerLength = 0xA005;

// For a count other than 6 returns 0xA005 and stores nothing; otherwise stores the value of bytes
// 2..5 through user (a std::uint32_t*) and returns the status of bytes 0..1.
std::uint16_t ResponseHandler(void* reserved, const std::uint8_t* data, int count, void* user);

}  // namespace vid
