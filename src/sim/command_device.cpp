// The command-channel device: decodes command frames, answers them with the 6-byte body
// (status, value), repeats the stored reply for a repeated frame, and reboots into the boot loader.
#include "sim/command_device.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vid::sim {
namespace {

const char* CodeName(std::uint16_t code) {
  switch (code) {
    case channel::kCodeEnterCommandMode:
      return "enter command mode";
    case channel::kCodeLeaveCommandMode:
      return "leave command mode";
    case kCodeRunningMode:
      return "running mode";
    case kCodePartitions:
      return "partitions";
    case kCodeSoftwareReset:
      return "software reset";
    case kCodeDeviceId:
      return "device id";
    case kCodeStartPullLoader:
      return "start device-requested loader";
    default:
      return "unknown";
  }
}

bool SameFrame(const channel::Frame& a, const channel::Frame& b) {
  return a.kind == b.kind && a.seq == b.seq && a.code == b.code && a.payload == b.payload;
}

}  // namespace

void CommandDevice::OnStart(TimePoint /*now*/, Host& host) {
  expectedBaud_ = host.options().expectedBaud;
}

void CommandDevice::OnBytes(std::span<const std::uint8_t> bytes, TimePoint now, Host& host) {
  if (resetDone_ || handedOver_) return;  // rebooting, or no longer on the line
  decoder_.Feed(bytes);
  while (!resetDone_ && !handedOver_) {
    auto frame = decoder_.Next();
    if (!frame) break;
    Handle(*frame, now, host);
  }
}

void CommandDevice::OnTimer(TimePoint /*now*/, Host& host) {
  if (!resetDone_) return;
  resetDone_.reset();
  // A rebooted device remembers nothing of the conversation before.
  decoder_.Reset();
  lastCommand_.reset();
  lastReply_.clear();
  {
    auto stats = host.EditStats();
    stats->runningMode = 1;
    stats->inCommandMode = true;
  }
  host.Log("reset done: boot loader running, in command mode");
}

void CommandDevice::Handle(const channel::Frame& frame, TimePoint now, Host& host) {
  if (frame.kind == channel::FrameKind::kReply) return;  // our own kind of frame: not for us
  if (host.LoseIncoming()) {
    host.EditStats()->ignoredByFault++;
    host.Log("lost a received frame (fault)");
    return;
  }
  const bool wantsAnswer = frame.kind == channel::FrameKind::kCommand;
  const bool repeated = wantsAnswer && lastCommand_ && SameFrame(frame, *lastCommand_);
  {
    auto stats = host.EditStats();
    stats->framesByCode[frame.code]++;
    if (repeated) stats->duplicates++;
  }
  char line[160];
  std::snprintf(line, sizeof line, "rx %c seq %u code 0x%04X (%s), %zu payload bytes%s",
                static_cast<char>(frame.kind), static_cast<unsigned>(frame.seq),
                static_cast<unsigned>(frame.code), CodeName(frame.code), frame.payload.size(),
                repeated ? ", repeated: answered from memory" : "");
  host.Log(line);
  if (repeated) {
    if (!lastReply_.empty()) host.Send(lastReply_);
    return;
  }

  const auto answer = Execute(frame, now, host);
  if (!wantsAnswer) return;
  lastCommand_ = frame;
  lastReply_.clear();
  if (!answer) return;
  const DeviceOptions& options = host.options();
  std::vector<std::uint8_t> body = {
      static_cast<std::uint8_t>(answer->status),
      static_cast<std::uint8_t>(answer->status >> 8),
      static_cast<std::uint8_t>(answer->value),
      static_cast<std::uint8_t>(answer->value >> 8),
      static_cast<std::uint8_t>(answer->value >> 16),
      static_cast<std::uint8_t>(answer->value >> 24),
  };
  body.resize(std::min(options.answerLength, channel::kMaxPayload), 0);
  channel::AppendFrame(lastReply_, channel::FrameKind::kReply, frame.seq, frame.code, body);
  host.Send(lastReply_);
}

std::optional<CommandDevice::Answer> CommandDevice::Execute(const channel::Frame& frame,
                                                            TimePoint now, Host& host) {
  const DeviceOptions& options = host.options();
  Answer answer;
  switch (frame.code) {
    case channel::kCodeEnterCommandMode:
      host.EditStats()->inCommandMode = true;
      break;
    case channel::kCodeLeaveCommandMode:
      host.EditStats()->inCommandMode = false;
      break;
    case kCodeRunningMode:
    case kCodePartitions:
    case kCodeDeviceId: {
      auto stats = host.EditStats();
      if (options.requireCommandMode && !stats->inCommandMode) {
        answer.status = kStatusNotInCommandMode;
      } else if (frame.code == kCodeRunningMode) {
        answer.value = stats->runningMode;
      } else if (frame.code == kCodePartitions) {
        answer.value = options.partitionMask;
      } else {
        answer.value = options.deviceId;
      }
      break;
    }
    case kCodeSoftwareReset:
      resetDone_ = now + std::chrono::milliseconds(options.resetDelayMs);
      {
        auto stats = host.EditStats();
        stats->resets++;
        stats->inCommandMode = false;
      }
      host.Log("software reset: deaf until the boot loader runs");
      return std::nullopt;
    case kCodeStartPullLoader:
      handedOver_ = true;
      host.SwitchTo(MakePersonality(PersonalityKind::kPullLoader, options));
      return std::nullopt;
    default:
      answer.status = kStatusUnknownCode;
      break;
  }
  if (const auto it = options.statusOverrides.find(frame.code);
      it != options.statusOverrides.end()) {
    answer.status = it->second;
  }
  if (const auto it = options.valueOverrides.find(frame.code); it != options.valueOverrides.end()) {
    answer.value = it->second;
  }
  return answer;
}

}  // namespace vid::sim
