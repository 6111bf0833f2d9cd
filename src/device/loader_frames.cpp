#include "device/loader_frames.h"

#include <algorithm>

#include "platform/command_channel.h"

namespace vid {
namespace {

bool CrcMatches(std::span<const std::uint8_t> covered, std::uint8_t low, std::uint8_t high) {
  const std::uint16_t crc = Crc16Xmodem(covered);
  return (crc & 0xFF) == low && (crc >> 8) == high;
}

}  // namespace

// The command channel's CRC with another starting value: same polynomial, no reflection, no final
// XOR. Its table-driven code keeps a 4 KiB answer cheap.
std::uint16_t Crc16Xmodem(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  return channel::Crc16CcittFalse(bytes, crc);
}

std::vector<std::uint8_t> BuildFrame(std::uint8_t code,
                                     std::initializer_list<std::span<const std::uint8_t>> ranges) {
  std::size_t n = 0;
  for (const auto& r : ranges) n += r.size();
  const std::size_t length = n + 1;
  std::vector<std::uint8_t> frame(n + 1 + pull::kOverhead);
  frame[0] = pull::kStart0;
  frame[1] = pull::kStart1;
  frame[2] = static_cast<std::uint8_t>(length);
  frame[3] = static_cast<std::uint8_t>(length >> 8);
  frame[4] = code;
  auto out = frame.begin() + 5;
  for (const auto& r : ranges) out = std::copy(r.begin(), r.end(), out);
  const std::uint16_t crc = Crc16Xmodem(std::span(frame).first(n + 5));
  frame[n + 5] = static_cast<std::uint8_t>(crc);
  frame[n + 6] = static_cast<std::uint8_t>(crc >> 8);
  return frame;
}

FrameRead ParseFrame(std::span<const std::uint8_t> frame) {
  FrameRead out;
  out.result = kReadBadFrame;
  if (frame.size() < pull::kOverhead || frame[0] != pull::kStart0 || frame[1] != pull::kStart1) {
    return out;
  }
  const std::size_t length = frame[2] | frame[3] << 8;
  if (frame.size() != length + pull::kOverhead) return out;
  if (!CrcMatches(frame.first(4 + length), frame[4 + length], frame[5 + length])) return out;
  out.result = kReadOk;
  out.content.assign(frame.begin() + 4, frame.begin() + 4 + length);
  return out;
}

FrameRead ReadFrame(IRadarDevice* device) {
  FrameRead out;
  if (device == nullptr) return out;
  std::vector<std::uint8_t> frame(4);
  if (device->ReadBytes(frame.data(), 4, pull::kReadTimeoutMs, 1) < 4) return out;
  if (frame[0] != pull::kStart0 || frame[1] != pull::kStart1) {
    out.result = kReadBadFrame;
    return out;
  }
  const int length = frame[2] | frame[3] << 8;
  frame.resize(4 + length + 2);
  if (device->ReadBytes(frame.data() + 4, length + 2, pull::kReadTimeoutMs, 1) < length + 2) {
    return out;
  }
  return ParseFrame(frame);
}

}  // namespace vid
