// The tool-pushed loader's packets: "SY", 0x03, the type, a 16-bit big-endian length L, L body
// bytes, an 8-bit sum of everything before it, "TC". The device answers each packet in kind.
#pragma once

#include <cstdint>
#include <vector>

#include "device/loader_frames.h"
#include "platform/push_wire.h"
#include "platform/radar_device.h"

namespace vid {

// A packet of length + 9 bytes. length is the L field: for a data packet (type 2) it counts the
// 4 offset bytes too, so length - 4 bytes of data follow the offset; for other types the body is
// the first length bytes of data and offset is unused.
std::vector<std::uint8_t> BuildPacket(std::uint8_t type, const std::uint8_t* data,
                                      std::uint32_t length, std::uint32_t offset);

// Writes the packet (100 ms) and reads the answer: 6 bytes within 2000 ms, then L + 3 within
// answerTimeoutMs. Result 0 with *value set when a whole answer of the same type came; result 0
// with *value untouched when the answer's type differs (its rest is not read); kReadTooFew,
// kReadBadFrame ("SY" or "TC" missing) or kWriteFailed (short write, no handle) otherwise.
std::uint16_t ExchangePacket(IRadarDevice* device, std::uint8_t type, const std::uint8_t* data,
                             std::uint32_t length, int answerTimeoutMs, std::uint32_t offset,
                             std::uint32_t* value);

// One answer read whole, whatever its type.
struct PacketAnswer {
  std::uint16_t result = kReadTooFew;  // kReadOk, kReadTooFew or kReadBadFrame
  std::uint8_t type = 0;
  std::uint32_t value = 0;  // as ExchangePacket reads it, for result kReadOk
};

// Reads one whole answer: 6 bytes within headTimeoutMs, then L + 3 within restTimeoutMs. With
// first, the answer's first byte has been read already.
PacketAnswer ReadPacketAnswer(IRadarDevice* device, int headTimeoutMs, int restTimeoutMs,
                              const std::uint8_t* first = nullptr);

// Reads the answers that wait on the line before the next packet goes out: answers beyond one a
// packet (a device or adapter that repeats itself, an answer that came after its packet was
// judged) and the noise around them. Every data answer among them is judged: false, with
// *refusedValue set, when one refuses its packet. Answers of other types are dropped. Reads only
// what is there or is on its way (an answer once begun is read to its end).
bool TakeSurplusAnswers(IRadarDevice* device, std::uint32_t* refusedValue);

// How an end packet was answered.
enum class EndAnswer {
  kAnswered,          // an answer of the end type came
  kUnanswered,        // none within the time-outs, or it was not a whole "SY" .. "TC" answer
  kDataRefused,       // before it, a data answer refused its packet (*refusedValue)
};

// Sends the end packet with how (push::kEndComplete or push::kEndFailed) and waits for its answer,
// reading and judging every answer already waiting and every data answer that comes first: a
// device that answers the last data packet late, or twice, puts that answer ahead of the end's.
EndAnswer ExchangeEndPacket(IRadarDevice* device, std::uint8_t how, int answerTimeoutMs,
                            std::uint32_t* refusedValue);

inline void AppendBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline std::uint32_t ReadBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace vid
