// The command-mode download's payloads, as pure functions over bytes: the image information
// (command 98) and the numbered image packets (command 99). The virtual device checks with these.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/command_wire.h"

namespace vid {

// The 0xFF bytes that pad an image of this size to whole 4-byte words (0 to 3).
std::uint32_t ImagePaddingCount(std::size_t size);
// Byte sum of bytes, each unsigned, plus 255 per padding byte, modulo 2^32.
std::uint32_t ByteSum(std::span<const std::uint8_t> bytes, std::uint32_t padding = 0);

// Partition, size and checksum, little-endian.
std::vector<std::uint8_t> BuildImageInfo(std::uint32_t partition, std::uint32_t size,
                                         std::uint32_t checksum);

// out := packet index, its checksum, the chunk, then padding bytes of 0xFF (all little-endian).
// out is reused from packet to packet.
void BuildImagePacket(std::uint32_t index, std::span<const std::uint8_t> chunk,
                      std::uint32_t padding, std::vector<std::uint8_t>& out);

inline std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 24));
}

}  // namespace vid
