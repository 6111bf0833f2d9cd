// The device side of the command channel: command mode, the queries 96, 97 and 101, the software
// reset 100 into the boot loader, and 102, which hands the line to the device-requested loader.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/command_channel.h"
#include "sim/personality.h"

namespace vid::sim {

// Statuses of refused commands (the tool shows them as the command's failure).
inline constexpr std::uint16_t kStatusUnknownCode = 0x0001;
inline constexpr std::uint16_t kStatusNotInCommandMode = 0x0002;

inline constexpr std::uint16_t kCodeRunningMode = 96;
inline constexpr std::uint16_t kCodePartitions = 97;
inline constexpr std::uint16_t kCodeSoftwareReset = 100;
inline constexpr std::uint16_t kCodeDeviceId = 101;
inline constexpr std::uint16_t kCodeStartPullLoader = 102;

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
