// The device side of the command channel: command mode, the queries 96, 97 and 101, the software
// reset 100 into the boot loader, the boot loader's image reception (98 and 99), and 102, which
// hands the line to the device-requested loader.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/command_channel.h"
#include "sim/personality.h"

namespace vid::sim {

// Statuses of refused commands (the tool shows them as the command's failure). A refused 98 or 99
// carries its status as the value too, since the tool shows the value as the error code.
inline constexpr std::uint16_t kStatusUnknownCode = 0x0001;
inline constexpr std::uint16_t kStatusNotInCommandMode = 0x0002;
inline constexpr std::uint16_t kStatusNotInBootLoader = 0x0003;  // 98, 99 in an application
inline constexpr std::uint16_t kStatusBadPayload = 0x0004;       // wrong payload length
inline constexpr std::uint16_t kStatusBadPartition = 0x0005;     // not one tag of the mask
inline constexpr std::uint16_t kStatusEmptyImage = 0x0006;       // image size 0
inline constexpr std::uint16_t kStatusNoImage = 0x0007;          // 99 without an accepted 98
inline constexpr std::uint16_t kStatusOutOfOrder = 0x0008;       // not the next packet index
inline constexpr std::uint16_t kStatusPacketChecksum = 0x0009;
inline constexpr std::uint16_t kStatusTooLong = 0x000A;  // over the limit, or past image + padding
inline constexpr std::uint16_t kStatusImageChecksum = 0x000B;  // the whole image's, at its end
inline constexpr std::uint16_t kStatusRefused = 0x000C;  // DeviceOptions::refusePacket; value: v

class CommandDevice : public Personality {
 public:
  const char* name() const override { return PersonalityName(PersonalityKind::kCommandChannel); }
  void OnStart(TimePoint now, Host& host) override;
  void OnBytes(std::span<const std::uint8_t> bytes, TimePoint now, Host& host) override;
  void OnTimer(TimePoint now, Host& host) override;
  std::optional<TimePoint> NextTimer() const override { return resetDone_; }
  std::uint32_t ExpectedBaud() const override { return expectedBaud_; }

 private:
  struct Answer {
    std::uint16_t status = 0;
    std::uint32_t value = 0;
  };
  void Handle(const channel::Frame& frame, TimePoint now, Host& host);
  // The answer to a command, or nullopt for the commands that have none.
  std::optional<Answer> Execute(const channel::Frame& frame, TimePoint now, Host& host);
  Answer ImageInfo(std::span<const std::uint8_t> payload, Host& host);
  Answer ImagePacket(std::span<const std::uint8_t> payload, Host& host);

  // The image the last accepted 98 announced, while its packets come in.
  struct Reception {
    std::uint32_t partition = 0;
    std::uint32_t size = 0;
    std::uint32_t checksum = 0;
    std::uint16_t limit = 0;  // the packet limit answered: a payload never longer
    std::uint32_t nextIndex = 0;
    std::vector<std::uint8_t> bytes;  // padding included until the image is whole
  };
  std::optional<Reception> reception_;

  channel::FrameDecoder decoder_;
  std::uint32_t expectedBaud_ = 0;
  // The last command that wanted an answer and the reply it got: the tool repeats a frame whose
  // reply it lost, and the device must not act twice.
  std::optional<channel::Frame> lastCommand_;
  std::vector<std::uint8_t> lastReply_;
  std::optional<TimePoint> resetDone_;  // deaf until then (rebooting)
  bool handedOver_ = false;
};

}  // namespace vid::sim
