// How the fuzzed device turns a record's body into a well-formed answer, per protocol.
#pragma once

#include "device/loader_frames.h"
#include "fuzz_support.h"
#include "platform/command_channel.h"

namespace vid::fuzz {

// A reply to the last command frame the tool wrote, with its sequence number and code.
inline Bytes CommandReply(std::span<const std::uint8_t> body, std::span<const std::uint8_t> last) {
  channel::FrameDecoder decoder;
  decoder.Feed(last);
  std::optional<channel::Frame> command;
  while (auto frame = decoder.Next()) command = std::move(frame);
  if (!command) return Bytes(body.begin(), body.end());
  return channel::EncodeFrame(channel::FrameKind::kReply, command->seq, command->code, body);
}

// A loader frame: the first body byte is the code, the rest the payload, the CRC made right.
inline Bytes PullFrame(std::span<const std::uint8_t> body, std::span<const std::uint8_t>) {
  if (body.empty()) return {};
  return BuildFrame(body[0], {body.subspan(1)});
}

// An answer packet of the type the tool's last packet had, its checksum and end made right.
inline Bytes PushAnswer(std::span<const std::uint8_t> body, std::span<const std::uint8_t> last) {
  const std::uint8_t type = last.size() > 3 ? last[3] : 1;
  Bytes out;
  out.reserve(body.size() + 9);
  for (const std::uint8_t b : {std::uint8_t{'S'}, std::uint8_t{'Y'}, std::uint8_t{0x03}, type,
                               static_cast<std::uint8_t>(body.size() >> 8),
                               static_cast<std::uint8_t>(body.size())}) {
    out.push_back(b);
  }
  for (const std::uint8_t b : body) out.push_back(b);
  std::uint8_t sum = 0;
  for (const std::uint8_t b : out) sum = static_cast<std::uint8_t>(sum + b);
  for (const std::uint8_t b : {sum, std::uint8_t{'T'}, std::uint8_t{'C'}}) out.push_back(b);
  return out;
}

}  // namespace vid::fuzz
