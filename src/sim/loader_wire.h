// The loaders' wire formats as the device side speaks them, written apart from the tool's codecs so
// that the two sides check each other: AA 55 frames (length and CRC-16/XMODEM little-endian) and
// "SY" ... "TC" packets (big-endian, byte-sum checksum). Pure functions over bytes, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vid::sim {

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
std::uint16_t Crc16Xmodem(std::span<const std::uint8_t> bytes);

// AA 55, L = content length (code + payload) little-endian, the code, the payload, the CRC of all
// bytes before it, low byte first.
std::vector<std::uint8_t> EncodePullFrame(std::uint8_t code, std::span<const std::uint8_t> payload);

// Splits received bytes into AA 55 frames. Bytes before a start, and a frame whose CRC fails, are
// skipped one byte at a time, so the next frame is found after damage.
class PullFrameSplitter {
 public:
  void Feed(std::span<const std::uint8_t> bytes);
  // The content (code and payload) of the next whole frame with a good CRC.
  std::optional<std::vector<std::uint8_t>> Next();
  std::size_t badFrames() const { return badFrames_; }  // frames whose CRC failed
  // Bytes of a frame not yet whole, kept for the next Feed; Clear drops them.
  std::size_t buffered() const { return buffer_.size(); }
  void Clear() { buffer_.clear(); }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t badFrames_ = 0;
};

// "S" "Y" 03, the type, L big-endian, the body, the sum of all bytes before it modulo 256, "T" "C".
std::vector<std::uint8_t> EncodePushPacket(std::uint8_t type, std::span<const std::uint8_t> body);

struct PushPacket {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> body;
  bool checksumOk = true;
};

// Splits received bytes into "SY" 03 ... "TC" packets. Bytes before "SY" 03, and a would-be packet
// that does not end with "TC", are skipped one byte at a time. A wrong checksum is reported, not
// skipped: the packet is whole, and the device answers it.
class PushPacketSplitter {
 public:
  void Feed(std::span<const std::uint8_t> bytes);
  std::optional<PushPacket> Next();

 private:
  std::vector<std::uint8_t> buffer_;
};

inline std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
inline std::uint32_t ReadBe32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 |
         static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}
inline void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline void AppendBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace vid::sim
