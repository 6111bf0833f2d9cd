// The command channel's wire constants, shared by the device library, the operations and the
// virtual device: frame layout, kinds, command codes, the payloads of 98 and 99, and the waits the
// tool gives each command. Byte layout and examples: docs/protocol.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vid::channel {

// Frame: marker, kind, sequence number, code (LE16), payload length n (LE16), header check,
// n payload bytes, CRC-16/CCITT-FALSE (LE16).
inline constexpr std::uint8_t kMarker0 = 0x5A;
inline constexpr std::uint8_t kMarker1 = 0xA5;
inline constexpr std::size_t kHeaderSize = 9;
inline constexpr std::size_t kCrcSize = 2;
inline constexpr std::size_t kOverhead = kHeaderSize + kCrcSize;
inline constexpr std::size_t kMaxPayload = 0xFFFF;

enum class FrameKind : std::uint8_t {
  kCommand = 'C',
  kCommandNoAnswer = 'N',
  kReply = 'R',
};

// Every reply's body: status (LE16, 0 = done), value (LE32).
inline constexpr std::size_t kReplyBodySize = 6;

inline constexpr std::uint16_t kCodeRunningMode = 96;  // value: 1, 2 or 4 (below)
inline constexpr std::uint16_t kCodePartitions = 97;   // value: bit n offers tag 1 << n
inline constexpr std::uint16_t kCodeImageInfo = 98;    // value: the packet limit (low 16 bits)
inline constexpr std::uint16_t kCodeImagePacket = 99;
inline constexpr std::uint16_t kCodeSoftwareReset = 100;  // sent as 'N': into the boot loader
inline constexpr std::uint16_t kCodeDeviceId = 101;
inline constexpr std::uint16_t kCodeStartPullLoader = 102;  // sent as 'N': the AA 55 loader
inline constexpr std::uint16_t kCodeEnterCommandMode = 0x00F0;
inline constexpr std::uint16_t kCodeLeaveCommandMode = 0x00F1;

// Running modes answered to 96.
inline constexpr std::uint32_t kModeBootLoader = 1;
inline constexpr std::uint32_t kModeApp0 = 2;
inline constexpr std::uint32_t kModeApp1 = 4;

// 98: partition, image size, image checksum (LE32 each). 99: packet index, packet checksum (LE32
// each), then the image bytes and their 0xFF padding. A packet limit pays for this much besides
// the image bytes.
inline constexpr std::size_t kImageInfoSize = 12;
inline constexpr std::size_t kImagePacketHeaderSize = 8;
inline constexpr std::uint32_t kPacketLimitOverhead = 20;

// What the tool gives the device. One attempt waits kAnswerMs plus the wire time; command-mode
// entry makes kCommandModeAttempts of them.
inline constexpr int kAnswerMs = 150;
inline constexpr int kCommandModeAttempts = 2;
inline constexpr int kQueryTimeoutMs = 3500;        // 96, 97, 101
inline constexpr int kImageInfoTimeoutMs = 10000;   // 98: the device may erase first
inline constexpr int kImagePacketTimeoutMs = 3500;  // 99
inline constexpr int kLeaveCommandModeMs = 500;
inline constexpr int kResetPauseMs = 2000;  // after 100, before the port is opened again

}  // namespace vid::channel
