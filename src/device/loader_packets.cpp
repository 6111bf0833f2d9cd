#include "device/loader_packets.h"

#include <numeric>

namespace vid {
namespace {

constexpr int kPacketWriteTimeoutMs = 100;
constexpr int kAnswerHeadTimeoutMs = 2000;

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
  // With L = 0 the first byte read is the checksum: that is the value the loader means.
  *value = bodyLength == 4 ? ReadBe32(rest.data()) : rest[0];
  return kReadOk;
}

}  // namespace vid
