/*
 * Plays the device's side of a pushed image transfer. Bytes from the line are cut into packets,
 * and Handle passes each one by type to FileInfo, Data or End, whose return value becomes the
 * answer's body. Those three share the announced size, the image gathered so far and the data
 * packet index: FileInfo opens a transfer, Data appends to it, and End stores or drops it and
 * closes it. The answer faults from the options are applied last, so they change what the tool
 * hears, not what the loader did.
 */
#include "sim/push_loader.h"

#include <cstdio>
#include <string>

#include "platform/push_wire.h"
#include "sim/image_store.h"

namespace vid::sim {
void PushLoader::OnStart(TimePoint /*now*/, Host& host) {
  expectedBaud_ = host.options().expectedBaud;
  host.EditStats()->inCommandMode = false;
  host.Log("tool-pushed loader: waiting for packets");
}

// One call may complete several packets or none, hence the loop. A packet lost here never reaches
// Handle, so it moves neither the packet number nor the data index.
void PushLoader::OnBytes(std::span<const std::uint8_t> bytes, TimePoint /*now*/, Host& host) {
  splitter_.Feed(bytes);
  while (auto packet = splitter_.Next()) {
    if (host.LoseIncoming()) {
      host.EditStats()->ignoredByFault++;
      host.Log("lost a received packet (fault)");
      continue;
    }
    Handle(*packet, host);
  }
}

void PushLoader::Handle(const PushPacket& packet, Host& host) {
  const DeviceOptions& options = host.options();
  // Numbers start at 1 and also count damaged and unknown packets; the answer faults below are
  // matched against them.
  const std::uint64_t number = ++received_;
  host.EditStats()->loaderPackets++;
  char line[160];
  std::snprintf(line, sizeof line, "rx packet #%llu: type %u, %zu body bytes%s",
                static_cast<unsigned long long>(number), packet.type, packet.body.size(),
                packet.checksumOk ? "" : ", bad checksum");
  host.Log(line);

  std::uint32_t value = 0;
  switch (packet.type) {
    case push::kTypeFileInfo:
      value = FileInfo(packet, host);
      break;
    case push::kTypeData:
      value = Data(packet, host);
      break;
    case push::kTypeEnd:
      value = End(packet, host);
      break;
    default:
      host.Log("unknown packet type: answered with 0");
      break;
  }

  // The packet has already taken effect: an accepted data packet stays in the image though the
  // tool hears nothing.
  if (options.pushNoAnswer.Has(number)) {
    host.Log("fault: packet #" + std::to_string(number) + " not answered");
    return;
  }
  std::vector<std::uint8_t> body;
  // File information always gets four bytes, as a packet size may not fit in one. Other lengths
  // carry the low byte first, then zeros: 0x11 at length 2 becomes 11 00.
  if (packet.type == push::kTypeFileInfo || options.pushAnswerLength == 4) {
    AppendBe32(body, value);
  } else {
    body.assign(options.pushAnswerLength, 0);
    if (!body.empty()) body[0] = static_cast<std::uint8_t>(value);
  }
  const bool wrongType = options.pushWrongType.Has(number);
  // Never yields the packet's own type: 1 becomes 2, 2 becomes 3, 3 becomes 1.
  const auto type = static_cast<std::uint8_t>(wrongType ? packet.type % 3 + 1 : packet.type);
  std::vector<std::uint8_t> answer = EncodePushPacket(type, body);
  // The third byte from the end sits just before the closing "TC", so the framing survives.
  if (options.pushBadChecksum.Has(number)) answer[answer.size() - 3] ^= 0xFF;
  if (wrongType || options.pushBadChecksum.Has(number)) {
    host.Log("fault: packet #" + std::to_string(number) + " answered with " +
             (wrongType ? "type " + std::to_string(type) : std::string("a wrong checksum")));
  }
  host.Send(answer);
}

// A refused announcement returns before touching the state, so a transfer already under way
// continues.
std::uint32_t PushLoader::FileInfo(const PushPacket& packet, Host& host) {
  if (!packet.checksumOk || packet.body.size() != 4) {
    host.Log("file information damaged: answered with packet size 0");
    host.EditStats()->loaderRefusals++;
    return 0;
  }
  const std::uint32_t size = ReadBe32(packet.body, 0);
  if (size == 0) {
    host.Log("file information announces 0 bytes: answered with packet size 0");
    host.EditStats()->loaderRefusals++;
    return 0;
  }
  // The tool announces twice (once unanswered before it settles): each starts the transfer anew.
  announced_ = size;
  image_.clear();
  dataIndex_ = 0;
  host.EditStats()->imageBytesReceived = 0;
  host.Log("file information: " + std::to_string(size) + " bytes; packet size " +
           std::to_string(host.options().pushPacketSize));
  return host.options().pushPacketSize;
}

std::uint32_t PushLoader::Data(const PushPacket& packet, Host& host) {
  const DeviceOptions& options = host.options();
  // Refused packets use up an index too, so a repeat of packet 2 counts as 3 and escapes a refusal
  // set for 2.
  const std::uint32_t index = dataIndex_++;
  auto refuse = [&](std::uint32_t value, const char* why) {
    host.EditStats()->loaderRefusals++;
    char line[160];
    std::snprintf(line, sizeof line, "data packet %u refused with %u: %s", index, value, why);
    host.Log(line);
    return value;
  };
  if (!packet.checksumOk) return refuse(kPushBadChecksum, "checksum");
  if (packet.body.size() < 4) return refuse(kPushBadPacket, "no offset");
  if (!announced_) return refuse(kPushNoFileInfo, "no file information");
  if (options.refusePacket && options.refusePacket->packet == index) {
    return refuse(options.refusePacket->value, "as the options say");
  }
  const std::uint32_t offset = ReadBe32(packet.body, 0);
  const auto data = std::span(packet.body).subspan(4);
  // Only an exact continuation fits: with 300 bytes held, offset 300 passes, while a repeat of
  // offset 0 gets 0x11.
  if (offset != image_.size()) return refuse(kPushBadOffset, "offset");
  if (data.empty()) return refuse(kPushEmpty, "no data");
  // A packet is taken whole or not at all: with 900 of 1000 bytes held, 200 more are refused and
  // the image stays at 900.
  if (data.size() > options.pushPacketSize || image_.size() + data.size() > *announced_) {
    return refuse(kPushTooLong, "too long");
  }
  image_.insert(image_.end(), data.begin(), data.end());
  host.EditStats()->imageBytesReceived = image_.size();
  return 1;
}

std::uint32_t PushLoader::End(const PushPacket& packet, Host& host) {
  const std::uint8_t end = packet.body.empty() ? 0 : packet.body[0];
  host.EditStats()->lastEnd = end;
  // FileInfo never announces 0, so an empty image cannot count as whole.
  const bool whole = announced_ && image_.size() == *announced_;
  std::uint32_t value = 0;
  if (end == push::kEndComplete && whole && packet.checksumOk) {
    StoreImage(host, std::move(image_), 0);
    value = 1;
  } else {
    char line[160];
    std::snprintf(line, sizeof line, "end packet 0x%02X after %zu of %u bytes: nothing stored", end,
                  image_.size(), announced_.value_or(0));
    host.Log(line);
    host.EditStats()->loaderRefusals++;
  }
  // Failed or not, an end packet closes the transfer; later data gets 0x10 until new file
  // information arrives.
  announced_.reset();
  image_.clear();
  dataIndex_ = 0;
  return value;
}

}  // namespace vid::sim
