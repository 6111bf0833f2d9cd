// The command channel's frame codec: encoder, CRC and the resynchronising incremental decoder.
#include "platform/command_channel.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vid::channel {
namespace {

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes, so that eight bytes
// cost eight independent look-ups instead of a chain of eight. A 4 KiB image packet is checked on
// both sides of every exchange.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    tables[0][i] = crc;
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const std::uint16_t previous = tables[k - 1][i];
      tables[k][i] = static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
    }
  }
  return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

std::uint8_t HeaderCheck(const std::uint8_t* header) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kHeaderSize - 1; ++i) sum += header[i];
  return static_cast<std::uint8_t>(0xFF - (sum & 0xFF));
}

bool IsKnownKind(std::uint8_t kind) {
  return kind == static_cast<std::uint8_t>(FrameKind::kCommand) ||
         kind == static_cast<std::uint8_t>(FrameKind::kCommandNoAnswer) ||
         kind == static_cast<std::uint8_t>(FrameKind::kReply);
}

// Consumed bytes are dropped from the front only once they outweigh the bytes still held (and are
// not trivially few), so the copying stays amortised O(1) per byte.
constexpr std::size_t kCompactThreshold = 4096;

}  // namespace

std::uint16_t Crc16CcittFalse(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  const auto& t = kCrcTables;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    // The running CRC enters through the first two bytes.
    crc = static_cast<std::uint16_t>(t[7][(p[0] ^ (crc >> 8)) & 0xFF] ^ t[6][(p[1] ^ crc) & 0xFF] ^
                                     t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                     t[1][p[6]] ^ t[0][p[7]]);
  }
  for (; n > 0; --n, ++p) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xFF]);
  }
  return crc;
}

void AppendFrame(std::vector<std::uint8_t>& out, FrameKind kind, std::uint8_t seq,
                 std::uint16_t code, std::span<const std::uint8_t> payload) {
  const std::size_t n = std::min(payload.size(), kMaxPayload);
  const std::size_t begin = out.size();
  out.resize(begin + kOverhead + n);
  std::uint8_t* frame = out.data() + begin;
  frame[0] = kMarker0;
  frame[1] = kMarker1;
  frame[2] = static_cast<std::uint8_t>(kind);
  frame[3] = seq;
  frame[4] = static_cast<std::uint8_t>(code & 0xFF);
  frame[5] = static_cast<std::uint8_t>(code >> 8);
  frame[6] = static_cast<std::uint8_t>(n & 0xFF);
  frame[7] = static_cast<std::uint8_t>(n >> 8);
  frame[8] = HeaderCheck(frame);
  if (n != 0) std::memcpy(frame + kHeaderSize, payload.data(), n);
  const std::uint16_t crc = Crc16CcittFalse({frame, kHeaderSize + n});
  frame[kHeaderSize + n] = static_cast<std::uint8_t>(crc & 0xFF);
  frame[kHeaderSize + n + 1] = static_cast<std::uint8_t>(crc >> 8);
}

std::vector<std::uint8_t> EncodeFrame(FrameKind kind, std::uint8_t seq, std::uint16_t code,
                                      std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(kOverhead + payload.size());
  AppendFrame(out, kind, seq, code, payload);
  return out;
}

void FrameDecoder::Feed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= kCompactThreshold && start_ >= buffer_.size() - start_) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameDecoder::Next() {
  for (;;) {
    const std::size_t held = buffer_.size() - start_;
    if (held == 0) return std::nullopt;
    const std::uint8_t* at = buffer_.data() + start_;
    // Everything before the next possible marker is garbage.
    const void* marker = std::memchr(at, kMarker0, held);
    if (marker == nullptr) {
      skipped_ += held;
      start_ = buffer_.size();
      return std::nullopt;
    }
    const std::size_t gap = static_cast<std::size_t>(static_cast<const std::uint8_t*>(marker) - at);
    skipped_ += gap;
    start_ += gap;
    at += gap;
    const std::size_t avail = held - gap;

    if (avail < 2) return std::nullopt;
    if (at[1] != kMarker1) {
      ++skipped_;
      ++start_;
      continue;
    }
    if (avail < kHeaderSize) return std::nullopt;
    if (at[8] != HeaderCheck(at) || !IsKnownKind(at[2])) {
      ++skipped_;
      ++start_;
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(at[6]) | static_cast<std::size_t>(at[7]) << 8;
    if (avail < kOverhead + n) return std::nullopt;
    const std::uint16_t crc = Crc16CcittFalse({at, kHeaderSize + n});
    const std::uint16_t stored = static_cast<std::uint16_t>(
        at[kHeaderSize + n] | static_cast<unsigned>(at[kHeaderSize + n + 1]) << 8);
    if (crc != stored) {
      ++skipped_;
      ++start_;
      continue;
    }
    Frame frame;
    frame.kind = static_cast<FrameKind>(at[2]);
    frame.seq = at[3];
    frame.code = static_cast<std::uint16_t>(at[4] | static_cast<unsigned>(at[5]) << 8);
    frame.payload.assign(at + kHeaderSize, at + kHeaderSize + n);
    start_ += kOverhead + n;
    return frame;
  }
}

void FrameDecoder::SkipHeldMarker() {
  if (start_ == buffer_.size()) return;
  ++start_;
  ++skipped_;
}

std::vector<std::uint8_t> FrameDecoder::TakeBuffered() {
  std::vector<std::uint8_t> held(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                                 buffer_.end());
  buffer_.clear();
  start_ = 0;
  return held;
}

void FrameDecoder::Reset() {
  buffer_.clear();
  start_ = 0;
  skipped_ = 0;
}

}  // namespace vid::channel
