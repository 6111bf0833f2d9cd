// The command channel's frame codec, shared by the device library and the virtual device: pure
// functions over bytes, no I/O. Byte layout and examples: docs/protocol.md.
//
//   offset size
//   0      2    marker 5A A5
//   2      1    kind: 'C' command (answer wanted), 'N' command (no answer), 'R' reply
//   3      1    sequence number
//   4      2    code, little-endian
//   6      2    n = payload length, little-endian
//   8      1    header check: 0xFF - (sum of bytes 0..7 mod 256)
//   9      n    payload
//   9+n    2    CRC-16/CCITT-FALSE of bytes 0..8+n, little-endian
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/command_wire.h"

namespace vid::channel {

struct Frame {
  FrameKind kind = FrameKind::kCommand;
  std::uint8_t seq = 0;
  std::uint16_t code = 0;
  std::vector<std::uint8_t> payload;
};

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR.
std::uint16_t Crc16CcittFalse(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0xFFFF);

// Appends the encoded frame to out. payload.size() must not exceed kMaxPayload.
void AppendFrame(std::vector<std::uint8_t>& out, FrameKind kind, std::uint8_t seq,
                 std::uint16_t code, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> EncodeFrame(FrameKind kind, std::uint8_t seq, std::uint16_t code,
                                      std::span<const std::uint8_t> payload);

// Incremental decoder: feed received bytes in any pieces, take whole valid frames. Bytes before a
// marker, a header whose check fails, an unknown kind, and a frame whose CRC fails are skipped one
// byte at a time, so the decoder finds the next marker after garbage or damage.
class FrameDecoder {
 public:
  void Feed(std::span<const std::uint8_t> bytes);
  // The next whole valid frame, or nullopt when more bytes are needed.
  std::optional<Frame> Next();
  // Bytes skipped so far (garbage or damaged frames).
  std::size_t skipped() const { return skipped_; }
  // Bytes held that are not yet part of a returned frame.
  std::size_t buffered() const { return buffer_.size() - start_; }
  // Those bytes. Once Next() has returned nullopt they start at a marker and hold no header whose
  // check failed: the start of a frame still arriving, or nothing.
  std::span<const std::uint8_t> held() const {
    return {buffer_.data() + start_, buffer_.size() - start_};
  }
  // Passes over the marker of the frame held, one whose rest is known never to come: its other
  // bytes are scanned again and counted as skipped if no frame starts among them.
  void SkipHeldMarker();
  // Gives up the held bytes (for a raw read after command traffic) and empties the decoder.
  std::vector<std::uint8_t> TakeBuffered();
  void Reset();

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::size_t skipped_ = 0;
};

}  // namespace vid::channel
