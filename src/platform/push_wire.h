// The wire constants of the tool-pushed loader, shared by the tool's operation and codec and the
// virtual device: "SY" 03, the type, L (BE16), L body bytes, the 8-bit sum of everything before
// it, "TC". The device answers every packet with one of the same layout and type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vid::push {

inline constexpr std::uint8_t kStart0 = 'S';
inline constexpr std::uint8_t kStart1 = 'Y';
inline constexpr std::uint8_t kStart2 = 0x03;
inline constexpr std::uint8_t kEnd0 = 'T';
inline constexpr std::uint8_t kEnd1 = 'C';
inline constexpr std::size_t kHeaderSize = 6;              // S Y 03 type L
inline constexpr std::size_t kOverhead = kHeaderSize + 3;  // and the checksum, T C
inline constexpr std::uint32_t kMaxLength = 0xFFFF;

// Types. File information: the image size (BE32); its answer's value is the packet size. Data:
// the offset (BE32, counted in L) and the bytes; answered kAccepted or an error code. End: one
// byte, kEndComplete or kEndFailed.
inline constexpr std::uint8_t kTypeFileInfo = 1;
inline constexpr std::uint8_t kTypeData = 2;
inline constexpr std::uint8_t kTypeEnd = 3;
inline constexpr std::uint32_t kOffsetSize = 4;
inline constexpr std::uint32_t kAccepted = 1;
inline constexpr std::uint8_t kEndComplete = 0x01;
inline constexpr std::uint8_t kEndFailed = 0x02;

inline constexpr int kWriteTimeoutMs = 100;           // every packet
inline constexpr int kSettleMs = 1000;                // after the first file information
inline constexpr int kAnswerHeadTimeoutMs = 2000;     // an answer's first 6 bytes
inline constexpr int kFileInfoAnswerTimeoutMs = 150;  // the rest of the file information's
inline constexpr int kPacketAnswerTimeoutMs = 2000;   // the rest of a data or end answer

}  // namespace vid::push
