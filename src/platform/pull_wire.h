// The wire constants of the device-requested loader that command 102 starts, shared by the tool's
// operation and codec and the virtual device: AA 55, L (LE16: code and payload), the code, the
// payload, CRC-16/XMODEM of everything before it (LE16). Multi-byte payload fields are LE32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vid::pull {

inline constexpr std::uint8_t kStart0 = 0xAA;
inline constexpr std::uint8_t kStart1 = 0x55;
inline constexpr std::size_t kHeaderSize = 4;  // AA 55 L
inline constexpr std::size_t kCrcSize = 2;
inline constexpr std::size_t kOverhead = kHeaderSize + kCrcSize;
inline constexpr std::uint32_t kMaxLength = 0xFFFF;

// Codes. 1 is the device's acceptance of the start request, and the tool's rate frame (LE32 9600)
// that follows it; 2 a data request (offset, length) and its answer (offset, count, the bytes);
// 3 the end (one status byte, 0 = success) and its echo; 4 and 5 requests the tool answers in kind.
inline constexpr std::uint8_t kCodeStarted = 1;
inline constexpr std::uint8_t kCodeData = 2;
inline constexpr std::uint8_t kCodeEnd = 3;
inline constexpr std::uint8_t kCodeEcho4 = 4;
inline constexpr std::uint8_t kCodeEcho5 = 5;
inline constexpr std::uint8_t kCodeStartRequest = 6;

inline constexpr std::size_t kDataRequestSize = 8;  // offset, length; a data answer's head too
// A data answer's L counts the code and its head as well.
inline constexpr std::uint32_t kMaxDataAnswer = kMaxLength - 1 - kDataRequestSize;

inline constexpr std::uint32_t kBaud = 9600;  // the loader's rate, whatever the tool opened with
inline constexpr int kSettleMs = 1000;        // after 102, before the port is opened at kBaud
inline constexpr int kReadTimeoutMs = 2000;   // each of a frame's two reads
inline constexpr int kWriteTimeoutMs = 2000;

}  // namespace vid::pull
