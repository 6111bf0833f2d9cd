// The loader the tool pushes the image to: "SY" ... "TC" packets, answered one for one with the
// same type. The file information is answered with the packet size, each data packet in order with
// 1 (accepted) or an error code, and the end packet 0x01 after the whole image stores it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/loader_wire.h"
#include "sim/personality.h"

namespace vid::sim {

// Error codes in the answers to refused data packets (1 means accepted).
inline constexpr std::uint32_t kPushNoFileInfo = 0x10;  // data before any file information
inline constexpr std::uint32_t kPushBadOffset = 0x11;   // offset is not the bytes received so far
inline constexpr std::uint32_t kPushTooLong = 0x12;     // over the packet size or the image size
inline constexpr std::uint32_t kPushEmpty = 0x13;       // no data bytes
inline constexpr std::uint32_t kPushBadChecksum = 0x14;
inline constexpr std::uint32_t kPushBadPacket = 0x15;  // body shorter than its offset

class PushLoader : public Personality {
 public:
  const char* name() const override { return PersonalityName(PersonalityKind::kPushLoader); }
  void OnStart(TimePoint now, Host& host) override;
  void OnBytes(std::span<const std::uint8_t> bytes, TimePoint now, Host& host) override;
  std::uint32_t ExpectedBaud() const override { return expectedBaud_; }

 private:
  void Handle(const PushPacket& packet, Host& host);
  std::uint32_t FileInfo(const PushPacket& packet, Host& host);
  std::uint32_t Data(const PushPacket& packet, Host& host);
  std::uint32_t End(const PushPacket& packet, Host& host);

  PushPacketSplitter splitter_;
  std::uint32_t expectedBaud_ = 0;
  std::uint64_t received_ = 0;              // packets, over the loader's life
  std::optional<std::uint32_t> announced_;  // the image size of the transfer under way
  std::vector<std::uint8_t> image_;
  std::uint32_t dataIndex_ = 0;  // the tool's serial number of the next data packet
};

}  // namespace vid::sim
