// The device-requested loader's frames: AA 55, a 16-bit little-endian length L (code + payload),
// the code, the payload, and a CRC-16/XMODEM of everything before it, low byte first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/pull_wire.h"
#include "platform/radar_device.h"

namespace vid {

inline constexpr std::uint16_t kReadOk = 0;
inline constexpr std::uint16_t kReadTooFew = 0xA001;    // fewer bytes than asked within the time-out
inline constexpr std::uint16_t kReadBadFrame = 0xA002;  // wrong start bytes or checksum
inline constexpr std::uint16_t kWriteFailed = 0xA005;   // short write or no device handle

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
std::uint16_t Crc16Xmodem(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// The frame for code with the ranges' concatenation as payload.
std::vector<std::uint8_t> BuildFrame(std::uint8_t code,
                                     std::initializer_list<std::span<const std::uint8_t>> ranges);

struct FrameRead {
  std::uint16_t result = kReadTooFew;
  std::vector<std::uint8_t> content;  // code and payload, for result 0
};

// Checks a whole received frame (header, L content bytes, CRC): kReadOk with its content,
// kReadBadFrame for wrong start bytes, a length that disagrees with the size, or a bad CRC.
FrameRead ParseFrame(std::span<const std::uint8_t> frame);

// Reads one frame through the handle: 4 header bytes, then L + 2 bytes, each within 2000 ms.
// No search for the next start bytes after a bad one.
FrameRead ReadFrame(IRadarDevice* device);

}  // namespace vid
