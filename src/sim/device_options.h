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
#include <utility>
#include <vector>

namespace vid::sim {

// The program the device runs on its line. The core drives whichever is current; a personality may
// hand the line to another (command 102 starts the device-requested loader).
enum class PersonalityKind {
  kCommandChannel,  // the application or boot loader behind the device library's command channel
  kPullLoader,      // the loader that requests the image itself (AA 55 frames), entered by 102
  kPushLoader,      // the loader the tool pushes the image to ("SY" ... "TC" packets)
};

const char* PersonalityName(PersonalityKind kind);
// "command", "pull" or "push", or a name PersonalityName gives.
std::optional<PersonalityKind> ParsePersonality(std::string_view text);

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
  kStallReading,        // once the message has gone out whole the device reads nothing for
                        // `value` ms: what the tool writes meanwhile fills the line's buffer, and
                        // a write longer than that room falls short at its time-out
  kSplitReply,          // the message goes out in three parts, `value` ms apart (an adapter or a
                        // loader that sends an answer piece by piece)
  kLoseBytes,           // `value` bytes (default 4) from the middle of the message are lost
  kRepeatReply,         // the message goes out 1 + `value` times back to back (default twice
                        // in all: an echoing adapter, a loader that repeats itself)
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
  static Fault StallAfter(std::uint64_t k, std::uint32_t ms) {
    return {FaultKind::kStallReading, k, k, ms};
  }
  static Fault Split(std::uint32_t gapMs, std::uint64_t first = 1,
                     std::uint64_t last = kEveryMessage) {
    return {FaultKind::kSplitReply, first, last, gapMs};
  }
  static Fault Lose(std::uint64_t k, std::uint32_t count = 4) {
    return {FaultKind::kLoseBytes, k, k, count};
  }
  static Fault Repeat(std::uint64_t first = 1, std::uint64_t last = kEveryMessage,
                      std::uint32_t extra = 1) {
    return {FaultKind::kRepeatReply, first, last, extra};
  }
};

// Parses KIND[=VALUE][@WHICH], where KIND is drop, corrupt, garbage, delay, silence, ignore,
// hangup, stall, split, lose or repeat, and WHICH is K, K-M or K+ (messages counted from 1). Without
// @WHICH a fault applies to every message; silence@K means from K on. hangup needs =BYTES; delay,
// stall and split need =MS; lose takes =BYTES, repeat =TIMES. Returns nullopt for a malformed text.
std::optional<Fault> ParseFault(std::string_view text);

// Message numbers counted from 1, for the loaders' own faults: a list of K, K-M and K+.
struct NumberSet {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // first..last, inclusive

  bool Has(std::uint64_t n) const {
    for (const auto& [first, last] : ranges) {
      if (n >= first && n <= last) return true;
    }
    return false;
  }
  static NumberSet Of(std::uint64_t k) { return {{{k, k}}}; }
  static NumberSet Range(std::uint64_t first, std::uint64_t last = kEveryMessage) {
    return {{{first, last}}};
  }
};

// Parses "K", "K-M", "K+" and comma-separated lists of them ("2,5-6,9+"); nullopt when malformed.
std::optional<NumberSet> ParseNumberSet(std::string_view text);

// The packet the tool numbers `packet` is refused with `value` as the error code it shows: the
// image packet of that index (99), or the data packet of that serial number (push loader).
struct Refusal {
  std::uint32_t packet = 0;
  std::uint32_t value = 0;
};

enum class PullOrder { kSequential, kShuffled };

// A device behind a USB serial adapter that re-enumerates when the device restarts: the port goes
// away. The device closes its pseudo-terminal, so the tool's descriptor hangs up and the slave path
// and the COM<n> link vanish; after backAfterMs it opens a new pseudo-terminal (whose path may
// differ) and links it again under the same number.
struct PortLoss {
  bool onReset = false;       // software reset (100)
  bool onPullLoader = false;  // entering the device-requested loader (102)
  // 0: the new port is there before the old one closes, so the name never goes away, though the
  // open descriptor still hangs up. nullopt: never back.
  std::optional<std::uint32_t> backAfterMs = 1000;
};

// A frame the device-requested loader sends once, just before its data request `beforeRequest`
// (counted from 1).
enum class PullExtraKind {
  kUnknownCode,  // a frame of code `code` (outside 2-5), 2 payload bytes; the tool logs it
  kOddLength,    // code `code` (2, 3 or 4) with a content length the tool ignores
  kCode4,        // code 4 with 4 payload bytes: the tool must answer with code 4
  kCode5,        // code 5 with 3 payload bytes: the tool must answer with code 5
};

struct PullExtra {
  PullExtraKind kind = PullExtraKind::kUnknownCode;
  std::uint64_t beforeRequest = 1;
  std::uint8_t code = 7;
};

// Parses KIND[=CODE]@K: unknown[=C] (default 7), short[=C] (default 2), code4, code5.
std::optional<PullExtra> ParsePullExtra(std::string_view text);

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

  // Image reception, every loader. The boot loader takes 98 (image information) and 99 (packets).
  std::uint32_t packetLimit = 1024;     // the value answered to 98 (its low 16 bits are the limit)
  std::optional<Refusal> refusePacket;  // 99 and push data packets
  std::string flashFile;                // each stored image is written here ("" for none)
  std::optional<std::vector<std::uint8_t>> expectedImage;  // each stored image is compared with it
  std::string expectedName = "the expected image";         // how the log names it

  // The device-requested loader. Its frames are counted from 1 (1 is the start acceptance).
  std::uint32_t pullChunkSize = 1024;  // bytes asked for by each data request
  std::uint32_t pullImageSize = 0;     // 0: unknown, asks in sequence until an answer is empty
  PullOrder pullOrder = PullOrder::kSequential;  // shuffled needs pullImageSize
  std::uint32_t pullRequestsPastEnd = 0;  // then asks this many chunks at size, size + chunk, ...
  std::uint8_t pullFinalStatus = 0;       // the end status; a non-zero one stores nothing
  // A loader that takes the image for smaller than it is: once it has received this many image
  // bytes (0: none) it asks for no more and ends with its status, storing what it has, 0xFF where
  // it asked for nothing. nullopt: it asks for the whole image.
  std::optional<std::uint32_t> pullEndAfterBytes;
  std::uint8_t pullStartCode = 1;         // the code of the answer to the start request
  std::vector<PullExtra> pullExtras;
  NumberSet pullBadCrc;              // these frames go out with a wrong CRC
  NumberSet pullBadMarker;           // these frames begin AA AA instead of AA 55
  std::uint64_t pullSilentFrom = 0;  // no frame from this one on (0: never silent)
  std::uint32_t pullIdleMs = 5000;   // waiting longer for the tool, it returns to the application
  // A data answer that stops short: after this long without a byte the loader drops what it has of
  // it and asks again (0: it waits, until pullIdleMs gives up).
  std::uint32_t pullResendAfterMs = 0;

  // The tool-pushed loader. Received packets are counted from 1 over its life; the tool sends the
  // file information twice (1 and 2), then data packet n is packet n + 3.
  std::uint32_t pushPacketSize = 1024;  // answered to the file information
  // L of the data and end answers: with 4 the value big-endian, otherwise the value's low byte
  // followed by zeros (0: no body at all, so the tool reads the checksum as the value).
  std::uint16_t pushAnswerLength = 4;
  NumberSet pushWrongType;    // answered with the next type (1 -> 2 -> 3 -> 1)
  NumberSet pushNoAnswer;     // not answered
  NumberSet pushBadChecksum;  // answered with a wrong checksum byte

  // The line.
  std::uint32_t expectedBaud = 0;  // 0: any; otherwise bytes received at another rate are lost
  std::uint32_t turnaroundUs = 0;  // from a message's last byte received to the answer's start
  bool pace = false;  // bytes take their wire time at the baud rate the tool set, both ways
  std::vector<Fault> faults;
  PortLoss portLoss;

  // Called on the serving thread with one line for each message received and each event of note.
  std::function<void(std::string_view)> log;
};

}  // namespace vid::sim
