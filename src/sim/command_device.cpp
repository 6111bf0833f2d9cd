// The command-channel device: decodes command frames, answers them with the 6-byte body
// (status, value), repeats the stored reply for a repeated frame, and reboots into the boot loader.
#include "sim/command_device.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "sim/image_store.h"
#include "sim/loader_wire.h"

namespace vid::sim {
namespace {

const char* CodeName(std::uint16_t code) {
  switch (code) {
    case channel::kCodeEnterCommandMode:
      return "enter command mode";
    case channel::kCodeLeaveCommandMode:
      return "leave command mode";
    case channel::kCodeRunningMode:
      return "running mode";
    case channel::kCodePartitions:
      return "partitions";
    case channel::kCodeImageInfo:
      return "image information";
    case channel::kCodeImagePacket:
      return "image packet";
    case channel::kCodeSoftwareReset:
      return "software reset";
    case channel::kCodeDeviceId:
      return "device id";
    case channel::kCodeStartPullLoader:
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
  reception_.reset();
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
    case channel::kCodeRunningMode:
    case channel::kCodePartitions:
    case channel::kCodeDeviceId: {
      auto stats = host.EditStats();
      if (options.requireCommandMode && !stats->inCommandMode) {
        answer.status = kStatusNotInCommandMode;
      } else if (frame.code == channel::kCodeRunningMode) {
        answer.value = stats->runningMode;
      } else if (frame.code == channel::kCodePartitions) {
        answer.value = options.partitionMask;
      } else {
        answer.value = options.deviceId;
      }
      break;
    }
    case channel::kCodeSoftwareReset:
      resetDone_ = now + std::chrono::milliseconds(options.resetDelayMs);
      {
        auto stats = host.EditStats();
        stats->resets++;
        stats->inCommandMode = false;
      }
      host.Log("software reset: deaf until the boot loader runs");
      host.Restarting(Restart::kSoftwareReset);
      return std::nullopt;
    case channel::kCodeImageInfo:
      answer = ImageInfo(frame.payload, host);
      break;
    case channel::kCodeImagePacket:
      answer = ImagePacket(frame.payload, host);
      break;
    case channel::kCodeStartPullLoader:
      handedOver_ = true;
      host.SwitchTo(MakePersonality(PersonalityKind::kPullLoader, options));
      host.Restarting(Restart::kPullLoader);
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

CommandDevice::Answer CommandDevice::ImageInfo(std::span<const std::uint8_t> payload, Host& host) {
  const DeviceOptions& options = host.options();
  auto refuse = [&host](std::uint16_t status, const char* why) {
    host.EditStats()->loaderRefusals++;
    host.Log(std::string("image information refused: ") + why);
    return Answer{status, status};
  };
  // A new announcement ends the image under way, taken or not.
  reception_.reset();
  // The running mode lives in the stats: the reset changes it.
  if (host.EditStats()->runningMode != 1) {
    return refuse(kStatusNotInBootLoader, "not in the boot loader");
  }
  if (payload.size() != 12) return refuse(kStatusBadPayload, "payload is not 12 bytes");
  Reception next;
  next.partition = ReadLe32(payload, 0);
  next.size = ReadLe32(payload, 4);
  next.checksum = ReadLe32(payload, 8);
  // One tag, a power of two, that the mask offers.
  const bool oneTag = next.partition != 0 && (next.partition & (next.partition - 1)) == 0;
  if (!oneTag || (next.partition & options.partitionMask) == 0) {
    return refuse(kStatusBadPartition, "partition tag not offered");
  }
  if (next.size == 0) return refuse(kStatusEmptyImage, "image size 0");

  // An overridden value is what the tool reads, so it sets the limit too.
  Answer answer{0, options.packetLimit};
  if (const auto it = options.valueOverrides.find(channel::kCodeImageInfo);
      it != options.valueOverrides.end()) {
    answer.value = it->second;
  }
  next.limit = static_cast<std::uint16_t>(answer.value);
  next.bytes.reserve(std::min<std::size_t>(next.size + 3, std::size_t{16} << 20));
  char line[160];
  std::snprintf(line, sizeof line,
                "image announced: partition tag %u, %u bytes, checksum 0x%08x; packet limit %u",
                next.partition, next.size, next.checksum, next.limit);
  host.Log(line);
  reception_ = std::move(next);
  host.EditStats()->imageBytesReceived = 0;
  return answer;
}

CommandDevice::Answer CommandDevice::ImagePacket(std::span<const std::uint8_t> payload,
                                                 Host& host) {
  const DeviceOptions& options = host.options();
  char line[160];
  auto refuse = [&](std::uint16_t status, std::uint32_t value, const char* why) {
    host.EditStats()->loaderRefusals++;
    std::snprintf(line, sizeof line, "image packet refused (status %u, value %u): %s",
                  static_cast<unsigned>(status), static_cast<unsigned>(value), why);
    host.Log(line);
    return Answer{status, value};
  };
  if (host.EditStats()->runningMode != 1) {
    return refuse(kStatusNotInBootLoader, kStatusNotInBootLoader, "not in the boot loader");
  }
  if (!reception_) return refuse(kStatusNoImage, kStatusNoImage, "no image announced");
  if (payload.size() < 8) return refuse(kStatusBadPayload, kStatusBadPayload, "under 8 bytes");
  Reception& image = *reception_;
  const std::uint32_t index = ReadLe32(payload, 0);
  const std::uint32_t checksum = ReadLe32(payload, 4);
  const auto data = payload.subspan(8);
  if (options.refusePacket && options.refusePacket->packet == index) {
    return refuse(kStatusRefused, options.refusePacket->value, "as the options say");
  }
  if (index != image.nextIndex) return refuse(kStatusOutOfOrder, kStatusOutOfOrder, "out of order");
  if (payload.size() > image.limit) {
    return refuse(kStatusTooLong, kStatusTooLong, "longer than the packet limit");
  }
  if (ByteSum(data) != checksum) {
    return refuse(kStatusPacketChecksum, kStatusPacketChecksum, "packet checksum");
  }
  // Only the 0xFF padding of the last word may pass the image's end.
  const std::size_t padded = (static_cast<std::size_t>(image.size) + 3) / 4 * 4;
  if (image.bytes.size() + data.size() > padded) {
    return refuse(kStatusTooLong, kStatusTooLong, "past the image and its padding");
  }
  const std::size_t before = image.bytes.size();
  image.bytes.insert(image.bytes.end(), data.begin(), data.end());
  for (std::size_t at = std::max<std::size_t>(before, image.size); at < image.bytes.size(); ++at) {
    if (image.bytes[at] != 0xFF) {
      image.bytes.resize(before);
      return refuse(kStatusTooLong, kStatusTooLong, "past the image, and not padding");
    }
  }
  image.nextIndex++;
  const std::size_t received = std::min<std::size_t>(image.bytes.size(), image.size);
  host.EditStats()->imageBytesReceived = received;
  if (received < image.size) return {};

  // Whole: the announced checksum counts the padding whether or not a packet carried it.
  image.bytes.resize(image.size);
  const std::uint32_t sum = PaddedByteSum(image.bytes);
  if (sum != image.checksum) {
    std::snprintf(line, sizeof line, "image checksum 0x%08x, announced 0x%08x: nothing stored", sum,
                  image.checksum);
    host.Log(line);
    reception_.reset();
    return refuse(kStatusImageChecksum, kStatusImageChecksum, "image checksum");
  }
  std::vector<std::uint8_t> bytes = std::move(image.bytes);
  const std::uint32_t partition = image.partition;
  reception_.reset();
  StoreImage(host, std::move(bytes), partition);
  return {};
}

}  // namespace vid::sim
