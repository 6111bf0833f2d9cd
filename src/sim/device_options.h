// What a virtual device is and how it misbehaves: the options shared by vid-arer-sim's command line
// and by tests that run the device in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vid::sim {

// The program the device runs on its line. The core drives whichever is current; a personality may
// hand the line to another (command 102 starts the device-requested loader).
enum class PersonalityKind {
  kCommandChannel,  // the application or boot loader behind the device library's command channel
  kPullLoader,      // the loader that requests the image itself (AA 55 frames)
};

const char* PersonalityName(PersonalityKind kind);

// A channel fault. Faults act on whole messages: those the device sends (replies, loader frames)
// or, for kIgnoreCommand, those it receives. Messages are counted from 1 in each direction over the
// device's whole life; a fault applies to the messages first..last.
enum class FaultKind {
  kDropReply,           // the message is never sent
  kCorruptReply,        // byte `value` of the message is inverted (default: its middle byte)
  kGarbageBeforeReply,  // `value` bytes of line noise go out just before the message (default 16)
  kDelayReply,          // the message goes out `value` milliseconds later than it would
  kSilence,             // nothing is sent any more, from message `first` on
  kIgnoreCommand,       // the received message is lost as if on the line: no action, no reply
  kHangUp,              // the device closes its side once `value` bytes have been sent and it
                        // has more to send
};

inline constexpr std::uint64_t kEveryMessage = std::numeric_limits<std::uint64_t>::max();

struct Fault {
  FaultKind kind = FaultKind::kDropReply;
  std::uint64_t first = 1;
  std::uint64_t last = kEveryMessage;
  std::optional<std::uint32_t> value;

  bool Covers(std::uint64_t index) const { return index >= first && index <= last; }

  static Fault Drop(std::uint64_t k) { return {FaultKind::kDropReply, k, k, {}}; }
  static Fault Corrupt(std::uint64_t k) { return {FaultKind::kCorruptReply, k, k, {}}; }
  static Fault Garbage(std::uint64_t k, std::uint32_t count = 16) {
    return {FaultKind::kGarbageBeforeReply, k, k, count};
  }
  static Fault Delay(std::uint32_t ms, std::uint64_t first = 1,
                     std::uint64_t last = kEveryMessage) {
    return {FaultKind::kDelayReply, first, last, ms};
  }
  static Fault Silence(std::uint64_t from = 1) {
    return {FaultKind::kSilence, from, kEveryMessage, {}};
  }
  static Fault Ignore(std::uint64_t k) { return {FaultKind::kIgnoreCommand, k, k, {}}; }
  static Fault HangUpAfter(std::uint32_t bytes) {
    return {FaultKind::kHangUp, 1, kEveryMessage, bytes};
  }
};

// Parses KIND[=VALUE][@WHICH], where KIND is drop, corrupt, garbage, delay, silence, ignore or
// hangup, and WHICH is K, K-M or K+ (messages counted from 1). Without @WHICH a fault applies to
// every message; silence@K means from K on. hangup needs =BYTES; delay needs =MS. Returns
// nullopt for a malformed text.
std::optional<Fault> ParseFault(std::string_view text);

struct DeviceOptions {
  PersonalityKind personality = PersonalityKind::kCommandChannel;

  // Answers of the command channel.
  std::uint32_t runningMode = 2;  // 1 boot loader, 2 application 0, 4 application 1
  std::uint32_t deviceId = 0x52414452;
  std::uint32_t partitionMask = 0x3;
  std::map<std::uint16_t, std::uint16_t> statusOverrides;  // code -> status of its answer
  std::map<std::uint16_t, std::uint32_t> valueOverrides;   // code -> value of its answer
  std::size_t answerLength = 6;      // bytes of every answer body: shorter cuts, longer pads with 0
  bool requireCommandMode = false;   // refuse 96, 97 and 101 outside command mode
  std::uint32_t resetDelayMs = 500;  // software reset: deaf for this long, then the boot loader

  // The line.
  std::uint32_t expectedBaud = 0;  // 0: any; otherwise bytes received at another rate are lost
  std::uint32_t turnaroundUs = 0;  // from a message's last byte received to the answer's start
  bool pace = false;  // bytes take their wire time at the baud rate the tool set, both ways
  std::vector<Fault> faults;

  // Called on the serving thread with one line for each message received and each event of note.
  std::function<void(std::string_view)> log;
};

}  // namespace vid::sim
