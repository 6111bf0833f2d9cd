// Device-side codecs of the two loaders (loader_wire.h).
#include "sim/loader_wire.h"

#include <algorithm>

#include "device/loader_frames.h"
#include "platform/pull_wire.h"
#include "platform/push_wire.h"

namespace vid::sim {
namespace {

void Consume(std::vector<std::uint8_t>& buffer, std::size_t count) {
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

// Drops bytes up to the next occurrence of first, second (or keeps a trailing first).
void SkipToStart(std::vector<std::uint8_t>& buffer, std::uint8_t first, std::uint8_t second) {
  std::size_t at = 0;
  while (at < buffer.size() &&
         !(buffer[at] == first && (at + 1 == buffer.size() || buffer[at + 1] == second))) {
    ++at;
  }
  Consume(buffer, at);
}

}  // namespace

// The tool's table-driven CRC: a bytewise one was the device's largest cost on a 4 KiB chunk. The
// frames around it stay this file's own, checked against the tool's.
std::uint16_t Crc16Xmodem(std::span<const std::uint8_t> bytes) {
  return vid::Crc16Xmodem(bytes, 0);
}

std::vector<std::uint8_t> EncodePullFrame(std::uint8_t code,
                                          std::span<const std::uint8_t> payload) {
  const std::size_t length = payload.size() + 1;
  std::vector<std::uint8_t> frame;
  frame.reserve(payload.size() + pull::kOverhead + 1);
  for (const std::uint8_t byte : {pull::kStart0, pull::kStart1, static_cast<std::uint8_t>(length),
                                  static_cast<std::uint8_t>(length >> 8), code}) {
    frame.push_back(byte);
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  const std::uint16_t crc = Crc16Xmodem(frame);
  frame.push_back(static_cast<std::uint8_t>(crc));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

void PullFrameSplitter::Feed(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> PullFrameSplitter::Next() {
  for (;;) {
    SkipToStart(buffer_, pull::kStart0, pull::kStart1);
    if (buffer_.size() < pull::kHeaderSize) return std::nullopt;
    const std::size_t length = buffer_[2] | static_cast<std::size_t>(buffer_[3]) << 8;
    const std::size_t total = pull::kHeaderSize + length + pull::kCrcSize;
    if (buffer_.size() < total) return std::nullopt;
    const std::uint16_t crc = Crc16Xmodem(std::span(buffer_).first(pull::kHeaderSize + length));
    const std::uint16_t got =
        buffer_[total - 2] | static_cast<std::uint16_t>(buffer_[total - 1] << 8);
    if (length == 0 || crc != got) {
      ++badFrames_;
      Consume(buffer_, 1);
      continue;
    }
    std::vector<std::uint8_t> content(buffer_.begin() + pull::kHeaderSize,
                                      buffer_.begin() + static_cast<std::ptrdiff_t>(total - 2));
    Consume(buffer_, total);
    return content;
  }
}

std::vector<std::uint8_t> EncodePushPacket(std::uint8_t type, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> packet;
  packet.reserve(body.size() + push::kOverhead);
  for (const std::uint8_t byte :
       {push::kStart0, push::kStart1, push::kStart2, type,
        static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())}) {
    packet.push_back(byte);
  }
  packet.insert(packet.end(), body.begin(), body.end());
  std::uint8_t sum = 0;
  for (const std::uint8_t byte : packet) sum = static_cast<std::uint8_t>(sum + byte);
  packet.push_back(sum);
  packet.push_back(push::kEnd0);
  packet.push_back(push::kEnd1);
  return packet;
}

void PushPacketSplitter::Feed(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<PushPacket> PushPacketSplitter::Next() {
  for (;;) {
    SkipToStart(buffer_, push::kStart0, push::kStart1);
    // The tool always sends 03 after "SY": checking it keeps a false start in line noise from
    // holding the line while it waits for a length's worth of bytes that never come.
    if (buffer_.size() >= 3 && buffer_[2] != push::kStart2) {
      Consume(buffer_, 1);
      continue;
    }
    if (buffer_.size() < push::kHeaderSize) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(buffer_[4]) << 8 | buffer_[5];
    const std::size_t total = length + push::kOverhead;
    if (buffer_.size() < total) return std::nullopt;
    if (buffer_[total - 2] != push::kEnd0 || buffer_[total - 1] != push::kEnd1) {
      Consume(buffer_, 1);
      continue;
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < total - 3; ++i) sum = static_cast<std::uint8_t>(sum + buffer_[i]);
    PushPacket packet;
    packet.type = buffer_[3];
    packet.body.assign(buffer_.begin() + push::kHeaderSize,
                       buffer_.begin() + static_cast<std::ptrdiff_t>(push::kHeaderSize + length));
    packet.checksumOk = sum == buffer_[total - 3];
    Consume(buffer_, total);
    return packet;
  }
}

}  // namespace vid::sim
