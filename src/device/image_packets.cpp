#include "device/image_packets.h"

#include <numeric>

namespace vid {

std::uint32_t ImagePaddingCount(std::size_t size) {
  return static_cast<std::uint32_t>((4 - size % 4) % 4);
}

std::uint32_t ByteSum(std::span<const std::uint8_t> bytes, std::uint32_t padding) {
  const std::uint32_t sum = std::accumulate(
      bytes.begin(), bytes.end(), std::uint32_t{0},
      [](std::uint32_t acc, std::uint8_t b) { return acc + b; });
  return sum + 255u * padding;
}

std::vector<std::uint8_t> BuildImageInfo(std::uint32_t partition, std::uint32_t size,
                                         std::uint32_t checksum) {
  std::vector<std::uint8_t> out;
  out.reserve(channel::kImageInfoSize);
  AppendLe32(out, partition);
  AppendLe32(out, size);
  AppendLe32(out, checksum);
  return out;
}

void BuildImagePacket(std::uint32_t index, std::span<const std::uint8_t> chunk,
                      std::uint32_t padding, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(channel::kImagePacketHeaderSize + chunk.size() + padding);
  AppendLe32(out, index);
  AppendLe32(out, ByteSum(chunk, padding));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), padding, 0xFF);
}

}  // namespace vid
