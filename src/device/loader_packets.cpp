#include "device/loader_packets.h"

#include <numeric>

namespace vid {
namespace {

constexpr int kHead = static_cast<int>(push::kHeaderSize);  // S Y 03 type L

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
  packet.reserve(length + push::kOverhead);
  packet.insert(packet.end(),
                {push::kStart0, push::kStart1, push::kStart2, type,
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  std::uint32_t dataLength = length;
  if (type == push::kTypeData) {
    AppendBe32(packet, offset);
    dataLength = length >= push::kOffsetSize ? length - push::kOffsetSize : 0;
  }
  if (dataLength > 0) packet.insert(packet.end(), data, data + dataLength);
  const std::uint8_t sum = std::accumulate(packet.begin(), packet.end(), std::uint8_t{0},
                                           [](std::uint8_t acc, std::uint8_t b) {
                                             return static_cast<std::uint8_t>(acc + b);
                                           });
  packet.insert(packet.end(), {sum, push::kEnd0, push::kEnd1});
  return packet;
}

std::uint16_t ExchangePacket(IRadarDevice* device, std::uint8_t type, const std::uint8_t* data,
                             std::uint32_t length, int answerTimeoutMs, std::uint32_t offset,
                             std::uint32_t* value) {
  if (device == nullptr) return kWriteFailed;
  const std::vector<std::uint8_t> packet = BuildPacket(type, data, length, offset);
  const int size = static_cast<int>(packet.size());
  if (device->WriteBytes(packet.data(), size, push::kWriteTimeoutMs) != size) return kWriteFailed;

  std::uint8_t head[kHead];
  if (device->ReadBytes(head, kHead, push::kAnswerHeadTimeoutMs, 1) < kHead) return kReadTooFew;
  if (head[0] != push::kStart0 || head[1] != push::kStart1) return kReadBadFrame;
  if (head[3] != type) return kReadOk;
  const int bodyLength = head[4] << 8 | head[5];
  std::vector<std::uint8_t> rest(bodyLength + 3);
  if (device->ReadBytes(rest.data(), bodyLength + 3, answerTimeoutMs, 1) < bodyLength + 3) {
    return kReadTooFew;
  }
  if (rest[bodyLength + 1] != push::kEnd0 || rest[bodyLength + 2] != push::kEnd1) {
    return kReadBadFrame;
  }
  *value = AnswerValue(rest, bodyLength);
  return kReadOk;
}

PacketAnswer ReadPacketAnswer(IRadarDevice* device, int headTimeoutMs, int restTimeoutMs,
                              const std::uint8_t* first) {
  PacketAnswer answer;
  std::uint8_t head[kHead];
  int have = 0;
  if (first != nullptr) head[have++] = *first;
  if (device->ReadBytes(head + have, kHead - have, headTimeoutMs, 1) < kHead - have) return answer;
  if (head[0] != push::kStart0 || head[1] != push::kStart1) {
    answer.result = kReadBadFrame;
    return answer;
  }
  answer.type = head[3];
  const int bodyLength = head[4] << 8 | head[5];
  std::vector<std::uint8_t> rest(bodyLength + 3);
  if (device->ReadBytes(rest.data(), bodyLength + 3, restTimeoutMs, 1) < bodyLength + 3) {
    return answer;
  }
  if (rest[bodyLength + 1] != push::kEnd0 || rest[bodyLength + 2] != push::kEnd1) {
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
    if (byte != push::kStart0) continue;  // noise, or the rest of something already judged
    ++answers;
    const PacketAnswer answer =
        ReadPacketAnswer(device, push::kAnswerHeadTimeoutMs, push::kAnswerHeadTimeoutMs, &byte);
    if (answer.result == kReadOk && answer.type == push::kTypeData &&
        answer.value != push::kAccepted) {
      *refusedValue = answer.value;
      return false;
    }
  }
  return true;
}

EndAnswer ExchangeEndPacket(IRadarDevice* device, std::uint8_t how, int answerTimeoutMs,
                            std::uint32_t* refusedValue) {
  if (device == nullptr) return EndAnswer::kUnanswered;
  const std::vector<std::uint8_t> packet = BuildPacket(push::kTypeEnd, &how, 1, 0);
  const int size = static_cast<int>(packet.size());
  if (device->WriteBytes(packet.data(), size, push::kWriteTimeoutMs) != size) {
    return EndAnswer::kUnanswered;
  }
  for (int answers = 0; answers < kMaxSurplusAnswers; ++answers) {
    const PacketAnswer answer =
        ReadPacketAnswer(device, push::kAnswerHeadTimeoutMs, answerTimeoutMs);
    if (answer.result != kReadOk) return EndAnswer::kUnanswered;
    if (answer.type == push::kTypeEnd) return EndAnswer::kAnswered;
    if (answer.type == push::kTypeData && answer.value != push::kAccepted) {
      *refusedValue = answer.value;
      return EndAnswer::kDataRefused;
    }
  }
  return EndAnswer::kUnanswered;
}

}  // namespace vid
