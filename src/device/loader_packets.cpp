#include "device/loader_packets.h"

#include <numeric>

namespace vid {
namespace {

constexpr int kPacketWriteTimeoutMs = 100;
constexpr int kAnswerHeadTimeoutMs = 2000;
// More answers than this ahead of the end's, or waiting before a packet, is a device that talks
// without end: it is not waited for any longer.
constexpr int kMaxSurplusAnswers = 64;

std::uint32_t AnswerValue(const std::vector<std::uint8_t>& rest, int bodyLength) {
  // With L = 0 the first byte read is the checksum: that is the value the loader means.
  return bodyLength == 4 ? ReadBe32(rest.data()) : rest[0];
}

}  // namespace

std::vector<std::uint8_t> BuildPacket(std::uint8_t type, const std::uint8_t* data,
                                      std::uint32_t length, std::uint32_t offset) {
  std::vector<std::uint8_t> packet;
  packet.reserve(length + kPushPacketOverhead);
  packet.insert(packet.end(), {'S', 'Y', 0x03, type, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length)});
  std::uint32_t dataLength = length;
  if (type == kPushData) {
    AppendBe32(packet, offset);
    dataLength = length >= kPushOffsetSize ? length - kPushOffsetSize : 0;
  }
  if (dataLength > 0) packet.insert(packet.end(), data, data + dataLength);
  const std::uint8_t sum = std::accumulate(packet.begin(), packet.end(), std::uint8_t{0},
                                           [](std::uint8_t acc, std::uint8_t b) {
                                             return static_cast<std::uint8_t>(acc + b);
                                           });
  packet.insert(packet.end(), {sum, 'T', 'C'});
  return packet;
}

std::uint16_t ExchangePacket(IRadarDevice* device, std::uint8_t type, const std::uint8_t* data,
                             std::uint32_t length, int answerTimeoutMs, std::uint32_t offset,
                             std::uint32_t* value) {
  if (device == nullptr) return kWriteFailed;
  const std::vector<std::uint8_t> packet = BuildPacket(type, data, length, offset);
  const int size = static_cast<int>(packet.size());
  if (device->WriteBytes(packet.data(), size, kPacketWriteTimeoutMs) != size) return kWriteFailed;

  std::uint8_t head[6];
  if (device->ReadBytes(head, 6, kAnswerHeadTimeoutMs, 1) < 6) return kReadTooFew;
  if (head[0] != 'S' || head[1] != 'Y') return kReadBadFrame;
  if (head[3] != type) return kReadOk;
  const int bodyLength = head[4] << 8 | head[5];
  std::vector<std::uint8_t> rest(bodyLength + 3);
  if (device->ReadBytes(rest.data(), bodyLength + 3, answerTimeoutMs, 1) < bodyLength + 3) {
    return kReadTooFew;
  }
  if (rest[bodyLength + 1] != 'T' || rest[bodyLength + 2] != 'C') return kReadBadFrame;
  *value = AnswerValue(rest, bodyLength);
  return kReadOk;
}

PacketAnswer ReadPacketAnswer(IRadarDevice* device, int headTimeoutMs, int restTimeoutMs,
                              const std::uint8_t* first) {
  PacketAnswer answer;
  std::uint8_t head[6];
  int have = 0;
  if (first != nullptr) head[have++] = *first;
  if (device->ReadBytes(head + have, 6 - have, headTimeoutMs, 1) < 6 - have) return answer;
  if (head[0] != 'S' || head[1] != 'Y') {
    answer.result = kReadBadFrame;
    return answer;
  }
  answer.type = head[3];
  const int bodyLength = head[4] << 8 | head[5];
  std::vector<std::uint8_t> rest(bodyLength + 3);
  if (device->ReadBytes(rest.data(), bodyLength + 3, restTimeoutMs, 1) < bodyLength + 3) {
    return answer;
  }
  if (rest[bodyLength + 1] != 'T' || rest[bodyLength + 2] != 'C') {
    answer.result = kReadBadFrame;
    return answer;
  }
  answer.value = AnswerValue(rest, bodyLength);
  answer.result = kReadOk;
  return answer;
}

bool TakeSurplusAnswers(IRadarDevice* device, std::uint32_t* refusedValue) {
  if (device == nullptr) return true;
  int answers = 0;
  std::uint8_t byte = 0;
  // Timeout 0, any flag but 1: what has arrived, without waiting.
  while (answers < kMaxSurplusAnswers && device->ReadBytes(&byte, 1, 0, 0) == 1) {
    if (byte != 'S') continue;  // noise, or the rest of something already judged
    ++answers;
    const PacketAnswer answer =
        ReadPacketAnswer(device, kAnswerHeadTimeoutMs, kAnswerHeadTimeoutMs, &byte);
    if (answer.result == kReadOk && answer.type == kPushData && answer.value != 1) {
      *refusedValue = answer.value;
      return false;
    }
  }
  return true;
}

EndAnswer ExchangeEndPacket(IRadarDevice* device, std::uint8_t how, int answerTimeoutMs,
                            std::uint32_t* refusedValue) {
  if (device == nullptr) return EndAnswer::kUnanswered;
  const std::vector<std::uint8_t> packet = BuildPacket(kPushEnd, &how, 1, 0);
  const int size = static_cast<int>(packet.size());
  if (device->WriteBytes(packet.data(), size, kPacketWriteTimeoutMs) != size) {
    return EndAnswer::kUnanswered;
  }
  for (int answers = 0; answers < kMaxSurplusAnswers; ++answers) {
    const PacketAnswer answer = ReadPacketAnswer(device, kAnswerHeadTimeoutMs, answerTimeoutMs);
    if (answer.result != kReadOk) return EndAnswer::kUnanswered;
    if (answer.type == kPushEnd) return EndAnswer::kAnswered;
    if (answer.type == kPushData && answer.value != 1) {
      *refusedValue = answer.value;
      return EndAnswer::kDataRefused;
    }
  }
  return EndAnswer::kUnanswered;
}

}  // namespace vid
