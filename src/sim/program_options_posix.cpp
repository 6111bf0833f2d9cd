// vid-arer-sim's option groups (program_options.h).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <tuple>

#include "sim/program_options.h"

namespace vid::sim::program {
namespace {

// A 32-bit number in decimal or, with 0x, hexadecimal.
bool ParseU32(const std::string& text, std::uint32_t& value) {
  // A sign is refused up front because strtoull accepts one and wraps the result:
  // "-18446744073709551615" would otherwise read as 1. The value is written only on success, so a
  // refused text leaves the caller's number as it was.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it, so an error left from an
  // earlier call would otherwise refuse a good number.
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  // An unread character means trailing text, as in "12ab". The range test needs the wider type:
  // 0x100000000 parses without an error but does not fit 32 bits.
  if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

// CODE=VALUE with a 16-bit code.
bool ParseCodeValue(const std::string& text, std::uint16_t& code, std::uint32_t& value) {
  // Splits at the first "=": "96=7" gives code 96 and value 7, "0xF0=1" gives 240 and 1. An empty
  // side, as in "96=", fails because ParseU32 refuses empty text.
  const auto eq = text.find('=');
  std::uint32_t parsedCode = 0;
  // The code goes through a 32-bit temporary so that 0x10000 is seen and refused instead of being
  // cut to 0.
  if (eq == std::string::npos || !ParseU32(text.substr(0, eq), parsedCode) || parsedCode > 0xFFFF ||
      !ParseU32(text.substr(eq + 1), value)) {
    return false;
  }
  code = static_cast<std::uint16_t>(parsedCode);
  return true;
}

// Applies the rule of ParseU32 while CLI11 parses. The Apply methods read the same text again with
// the same function, and ignore its result on the strength of this check.
CLI::Validator U32Number() {
  return CLI::Validator(
      [](std::string& text) {
        // The number itself is dropped here: CLI11 takes an empty string as acceptance and any
        // other text as the error to show.
        std::uint32_t value = 0;
        return ParseU32(text, value) ? std::string() : "not a 32-bit number: " + text;
      },
      "NUMBER");
}

// Lists of message numbers, K, K-M or K+, comma-separated.
std::string ApplyNumberSets(
    std::initializer_list<std::tuple<const std::string*, NumberSet*, const char*>> sets) {
  // The sets are written one after another, so when the second text is refused the first set has
  // already changed.
  for (const auto& [text, set, name] : sets) {
    // An option that was not given has an empty text and leaves its set as DeviceOptions already
    // holds it.
    if (text->empty()) continue;
    const auto numbers = ParseNumberSet(*text);
    if (!numbers) {
      return std::string(name) + " wants K, K-M or K+ (comma-separated), got '" + *text + "'";
    }
    *set = *numbers;
  }
  return "";
}

}  // namespace

// Each Add sets the default group first, because CLI11 gives it to the options added afterwards.
// The options are bound to the members by reference, so the group must stay in place until the
// parse is over.
void PortGroup::Add(CLI::App& app) {
  app.option_defaults()->group("The port");
  app.add_option("--link-dir", linkDir,
                 "Ports folder to link the device into as COM<n> (created if missing); the link "
                 "is removed at exit. The tool finds it there when this is its ports folder.")
      ->type_name("DIR");
  app.add_option("--first-number", firstNumber,
                 "Lowest n for the COM<n> link; taken numbers are skipped.")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  app.add_flag("--quiet", quiet, "Do not log the frames received on stderr.");
}

// Installs the log callback unless --quiet was given, and cannot refuse anything. The link folder
// and first number are not copied into the options; they stay in this group.
std::string PortGroup::Apply(DeviceOptions& options) const {
  if (!quiet) {
    // Captured by value, so copies of the callback count from the same moment, the call of Apply.
    // The steady clock keeps the stamps from jumping when the system time is changed.
    const auto started = std::chrono::steady_clock::now();
    options.log = [started](std::string_view line) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // A string_view need not end in a null character, so its length is passed as the precision,
      // which printf wants as an int.
      std::fprintf(stderr, "[%10.6f] %.*s\n", seconds, static_cast<int>(line.size()), line.data());
    };
  }
  return "";
}

// Binds some options straight to DeviceOptions, whose initial values then appear as the defaults
// in --help. Those kept as text in this group are the ones that need ParseU32 or a further check
// in Apply; text also lets a default be shown in hexadecimal.
void IdentityGroup::Add(CLI::App& app, DeviceOptions& options) {
  app.option_defaults()->group("The device and its answers");
  // The names listed in IsMember must be ones ParsePersonality knows, since Apply dereferences its
  // result without a test.
  app.add_option("--personality", personality,
                 "The program on the line at start: command (the command channel), push (the "
                 "tool-pushed loader) or pull (the device-requested loader, as after 102).")
      ->capture_default_str()
      ->check(CLI::IsMember({"command", "pull", "push"}))
      ->type_name("NAME");
  app.add_option("--mode", mode,
                 "Running mode answered to 96: 1 boot loader, 2 application 0, 4 application 1 "
                 "(other values name no known firmware). A software reset makes it 1.")
      ->capture_default_str()
      ->check(U32Number())
      ->type_name("M");
  app.add_option("--id", id, "Device ID answered to 101.")
      ->capture_default_str()
      ->check(U32Number())
      ->type_name("ID");
  app.add_option("--mask", mask,
                 "Partition mask answered to 97: bit n offers the partition with tag 2^n "
                 "(bit 0 App0, bit 1 App1).")
      ->capture_default_str()
      ->check(U32Number())
      ->type_name("MASK");
  // No check is attached here or to --value: the pairs are kept as text and refused, if need be,
  // by Apply.
  app.add_option("--status", statuses,
                 "Answer command CODE with this 16-bit status instead of 0 (e.g. 96=7 makes the "
                 "running-mode query fail, 0xF0=1 refuses command mode). Repeatable.")
      ->type_name("CODE=STATUS");
  app.add_option("--value", values, "Answer command CODE with this 32-bit value. Repeatable.")
      ->type_name("CODE=VALUE");
  app.add_option("--answer-length", options.answerLength,
                 "Bytes in every answer body. The tool expects 6 (status, value); with another "
                 "length its answer check fails with 0xA005.")
      ->capture_default_str()
      ->check(CLI::Range(0, 0xFFFF))
      ->type_name("N");
  app.add_flag("--require-command-mode", options.requireCommandMode,
               "Refuse 96, 97 and 101 (status 2) unless the tool entered command mode first.");
  app.add_option("--reset-delay-ms", options.resetDelayMs,
                 "After a software reset (100) the device is deaf for this long, then runs its "
                 "boot loader (mode 1) in command mode.")
      ->capture_default_str()
      ->type_name("MS");
}

// Turns the texts into numbers and the CODE=VALUE pairs into overrides. It stops at the first bad
// pair, with the earlier ones already entered.
std::string IdentityGroup::Apply(DeviceOptions& options) const {
  options.personality = *ParsePersonality(personality);
  // The results can be ignored because U32Number has accepted these texts. Without that check a
  // bad text would silently leave the old value in place.
  ParseU32(mode, options.runningMode);
  ParseU32(id, options.deviceId);
  ParseU32(mask, options.partitionMask);
  // One loop serves both lists; isStatus carries the difference. A status must fit 16 bits, so
  // "96=0x10000" is refused for --status but accepted for --value.
  for (const auto& [texts, name, isStatus] :
       {std::tuple{&statuses, "--status", true}, std::tuple{&values, "--value", false}}) {
    for (const std::string& text : *texts) {
      std::uint16_t code = 0;
      std::uint32_t value = 0;
      if (!ParseCodeValue(text, code, value) || (isStatus && value > 0xFFFF)) {
        return std::string(name) + " wants CODE=VALUE, got '" + text + "'";
      }
      if (isStatus) {
        // A code given twice keeps the later value. Statuses and values are held apart, so one
        // code may have both.
        options.statusOverrides[code] = static_cast<std::uint16_t>(value);
      } else {
        options.valueOverrides[code] = value;
      }
    }
  }
  return "";
}

// Every option here writes directly into DeviceOptions during the parse, which is why this group
// has no Apply. The options object must therefore outlive the parse.
void LineGroup::Add(CLI::App& app, DeviceOptions& options) {
  app.option_defaults()->group("The line");
  app.add_option("--baud", options.expectedBaud,
                 "Listen only at this baud rate: bytes the tool sends at another rate are lost, "
                 "as on a real line. 0: any rate.")
      ->capture_default_str()
      ->type_name("B");
  app.add_option("--turnaround-us", options.turnaroundUs,
                 "Microseconds from the last byte of a command to the first byte of its answer.")
      ->capture_default_str()
      ->type_name("US");
  app.add_flag("--pace", options.pace,
               "Move bytes at the wire speed of the baud rate the tool set (10 bits a byte), in "
               "both directions. Without it the device answers at once.");
}

// The fault texts are only collected here; ParseFault judges them in Apply, so a new kind needs
// its parsing there and its line in this help text.
void FaultGroup::Add(CLI::App& app) {
  app.option_defaults()->group("Faults");
  app.add_option(
         "--fault", faults,
         "A channel fault, KIND[=VALUE][@WHICH]. Repeatable. Messages are counted from 1, replies "
         "and received commands separately. WHICH is K, K-M or K+, without it every message.\n"
         "  drop@K         reply K is never sent\n"
         "  corrupt[=I]@K  byte I of reply K is inverted (default: its middle byte)\n"
         "  garbage[=N]@K  N noise bytes (default 16) go out just before reply K\n"
         "  delay=MS[@K]   replies (or reply K) go out MS milliseconds late\n"
         "  silence[@K]    no reply at all (from reply K on)\n"
         "  ignore@K       received command K is lost as if on the line\n"
         "  hangup=N       the device closes its side once N bytes have been sent\n"
         "  stall=MS@K     after reply K the device reads nothing for MS ms, so that a long\n"
         "                 write of the tool fills the line's buffer and falls short\n"
         "  split=MS[@K]   replies (or reply K) go out in three parts, MS ms apart\n"
         "  lose[=N]@K     N bytes (default 4) from the middle of reply K are lost\n"
         "  repeat[=N][@K] replies (or reply K) go out N more times back to back (default 1:\n"
         "                 every answer twice, as through an echoing adapter)")
      ->type_name("FAULT");
  app.add_option("--first-answer-ms", firstAnswerMs,
                 "The device's first reply goes out MS ms late, as from a loader that erases its "
                 "flash before it answers the file information (the same as --fault "
                 "delay=MS@1). 0: at once.")
      ->capture_default_str()
      ->type_name("MS");
}

// Appends the faults in the order of the command line and returns at the first text ParseFault
// refuses. Faults already in the options are kept.
std::string FaultGroup::Apply(DeviceOptions& options) const {
  for (const std::string& text : faults) {
    const auto fault = ParseFault(text);
    if (!fault) return "bad --fault '" + text + "' (see --help)";
    options.faults.push_back(*fault);
  }
  // The delay covers replies 1 to 1, that is the first alone. It is added next to the --fault
  // entries and replaces none of them; 0 adds nothing.
  if (firstAnswerMs > 0) options.faults.push_back(Fault::Delay(firstAnswerMs, 1, 1));
  return "";
}

// The delimiter splits "reset,pull" into two entries before IsMember looks at them, so each name
// is checked by itself. The option may also be repeated.
void PortLossGroup::Add(CLI::App& app) {
  app.option_defaults()->group("A port that goes away");
  app.add_option("--port-loss", on,
                 "Restarts on which the port goes away, as a USB serial adapter's does when the "
                 "device behind it re-enumerates: reset (software reset 100), pull (102, into the "
                 "device-requested loader), or reset,pull. The pseudo-terminal closes, so the "
                 "tool's open port hangs up and the slave path and the COM<n> link vanish; after "
                 "--port-back-ms a new one opens (its slave path may differ; it is logged) and is "
                 "linked under the same number.")
      ->delimiter(',')
      ->check(CLI::IsMember({"reset", "pull"}))
      ->type_name("WHEN");
  // Kept as text because "never" has to stand beside the numbers. The validator's empty
  // description leaves the type name as the only hint in --help.
  app.add_option("--port-back-ms", back,
                 "How long the port stays away after a --port-loss restart: MS, 0 (the new port "
                 "is linked before the old one closes: only the open port notices), or never.")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) {
            std::uint32_t value = 0;
            return text == "never" || ParseU32(text, value)
                       ? std::string()
                       : "not a number of milliseconds or never: " + text;
          },
          ""))
      ->type_name("MS|never");
}

// Only sets flags to true, so naming a restart twice changes nothing.
std::string PortLossGroup::Apply(DeviceOptions& options) const {
  // IsMember has let only two words through, so whatever is not "reset" is "pull". A third word
  // would need a case of its own here.
  for (const std::string& when : on) {
    (when == "reset" ? options.portLoss.onReset : options.portLoss.onPullLoader) = true;
  }
  // An empty optional stands for never, which differs from 0, where the port comes back without a
  // gap. Any earlier value is therefore cleared before the text is looked at.
  options.portLoss.backAfterMs.reset();
  // emplace makes the value and hands ParseU32 a reference to it: "1000" leaves 1000 there, and
  // "never" skips the step and leaves the optional empty.
  if (back != "never") ParseU32(back, options.portLoss.backAfterMs.emplace());
  return "";
}

// Only the packet limit and the expected file are checked during the parse. The K=V text waits for
// Apply, and the flash file needs no check for existence because it may yet have to be created.
void ImageGroup::Add(CLI::App& app) {
  app.option_defaults()->group("Image reception");
  app.add_option("--packet-limit", packetLimit,
                 "Value answered to the image information 98 in the boot loader; the tool takes "
                 "its low 16 bits as the packet limit and packets must not be longer. (--value "
                 "98=V sets the whole answer value instead.)")
      ->capture_default_str()
      ->check(U32Number())
      ->type_name("P");
  app.add_option("--refuse-packet", refusal,
                 "Refuse the packet the tool numbers K with error code V: image packet index K "
                 "(99, status 12, value V), or data packet K from 0 of the tool-pushed loader "
                 "(answer value V).")
      ->type_name("K=V");
  app.add_option("--flash", flash, "Write each stored image to this file (replacing it).")
      ->type_name("FILE");
  app.add_option("--expect", expect,
                 "Compare each stored image with this file's bytes and log \"stored image equals "
                 "FILE\" or where it differs.")
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
}

// Fills the image options and reads the expected file into memory, so the comparison works on the
// bytes as they were at start-up.
std::string ImageGroup::Apply(DeviceOptions& options) const {
  ParseU32(packetLimit, options.packetLimit);
  if (!refusal.empty()) {
    std::uint32_t value = 0;
    std::uint32_t index = 0;
    // K may be a full 32-bit index: parse it apart from the 16-bit codes.
    const auto eq = refusal.find('=');
    // "70000=3" is accepted here and gives index 70000, which ParseCodeValue would refuse for
    // being over 0xFFFF. Both sides must be present and numeric.
    if (eq == std::string::npos || !ParseU32(refusal.substr(0, eq), index) ||
        !ParseU32(refusal.substr(eq + 1), value)) {
      return "--refuse-packet wants K=V, got '" + refusal + "'";
    }
    options.refusePacket = Refusal{index, value};
  }
  // Copied even when empty, and not opened here, so a path that cannot be written is not noticed
  // at this point.
  options.flashFile = flash;
  if (!expect.empty()) {
    std::ifstream file(expect, std::ios::binary);
    // Binary mode keeps line-end translation from altering the image. An existing file of no bytes
    // still sets the expected image, to an empty one.
    options.expectedImage.emplace(std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>());
    // A file that could not be opened is neither good nor at its end. ExistingFile looked at the
    // path earlier, during the parse, so opening it can still fail here.
    if (!file.good() && !file.eof()) return "cannot read '" + expect + "'";
    options.expectedName = expect;
  }
  return "";
}

// Must run before Apply, which reads the option pointer kept here. Simple numbers go straight to
// DeviceOptions; texts and narrower types wait in the group.
void PullGroup::Add(CLI::App& app, DeviceOptions& options) {
  app.option_defaults()->group("The device-requested loader");
  app.add_option("--pull-chunk", options.pullChunkSize,
                 "Device-requested loader: bytes asked for by each data request (at least 1).")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--pull-size", options.pullImageSize,
                 "The image size it asks for; 0: it asks in sequence until an answer brings no "
                 "bytes.")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--pull-order", order,
                 "sequential, or shuffled (a fixed shuffle of the chunks; needs --pull-size).")
      ->capture_default_str()
      ->check(CLI::IsMember({"sequential", "shuffled"}))
      ->type_name("ORDER");
  app.add_option("--pull-past-end", options.pullRequestsPastEnd,
                 "After the image, ask N more chunks at offsets size, size + chunk, ...")
      ->capture_default_str()
      ->type_name("N");
  // Held as unsigned and narrowed to a byte in Apply; the range 0 to 255 is what makes that cast
  // lossless. The start code is treated the same way.
  app.add_option("--pull-status", finalStatus,
                 "End the transfer with this status (non-zero: a failure, nothing stored).")
      ->capture_default_str()
      ->check(CLI::Range(0, 255))
      ->type_name("S");
  // The option itself is remembered because 0 is a meaningful value here: the number alone could
  // not tell "end before the first request" from an option that was not given.
  endAfterOption =
      app.add_option(
             "--pull-end-after", endAfter,
             "End the transfer with the --pull-status once the tool has sent N image bytes, "
             "asking for nothing more (0: before the first request), as a loader that "
             "takes the image for smaller than it is. What it asked for nothing is stored "
             "as 0xFF.")
          ->type_name("N");
  app.add_option("--pull-start-code", startCode,
                 "Answer the start request with this code instead of 1.")
      ->capture_default_str()
      ->check(CLI::Range(0, 255))
      ->type_name("C");
  app.add_option("--pull-extra", extras,
                 "An extra frame sent once, just before data request K (from 1). Repeatable.\n"
                 "  unknown[=C]@K  a frame of code C (default 7, not 2-5)\n"
                 "  short[=C]@K    code C (2, 3 or 4; default 2) with a content length the tool "
                 "ignores\n"
                 "  code4@K        code 4 with 4 bytes; the device waits for the tool's code 4\n"
                 "  code5@K        code 5 with 3 bytes; the device waits for the tool's code 5")
      ->type_name("FRAME");
  app.add_option("--pull-bad-crc", badCrc,
                 "Send these frames with a wrong CRC. Frames are counted from 1, the answer to the "
                 "start request first; LIST is K, K-M, K+, comma-separated.")
      ->type_name("LIST");
  app.add_option("--pull-bad-marker", badMarker,
                 "Send these frames starting AA AA instead of AA 55.")
      ->type_name("LIST");
  app.add_option("--pull-silent-from", options.pullSilentFrom,
                 "Send no frame from frame K on (0: never).")
      ->capture_default_str()
      ->type_name("K");
  app.add_option("--pull-idle-ms", options.pullIdleMs,
                 "Hearing nothing from the tool for this long, the loader gives up and returns to "
                 "the application (the command channel).")
      ->capture_default_str()
      ->type_name("MS");
  app.add_option("--pull-resend-ms", options.pullResendAfterMs,
                 "A data answer that stops short (the tool could not write it whole): after MS "
                 "without a byte the loader drops it and asks again. 0: it waits.")
      ->capture_default_str()
      ->type_name("MS");
}

// Translates the checked texts, then parses the extra frames and the frame lists, returning the
// first refusal.
std::string PullGroup::Apply(DeviceOptions& options) const {
  // Only two words pass the check in Add, so anything but "shuffled" means sequential.
  options.pullOrder = order == "shuffled" ? PullOrder::kShuffled : PullOrder::kSequential;
  options.pullFinalStatus = static_cast<std::uint8_t>(finalStatus);
  options.pullStartCode = static_cast<std::uint8_t>(startCode);
  // A CLI11 option converts to true when it appeared on the command line. Otherwise the limit
  // stays unset and the loader does not end early.
  if (*endAfterOption) options.pullEndAfterBytes = endAfter;
  for (const std::string& text : extras) {
    const auto extra = ParsePullExtra(text);
    if (!extra) return "bad --pull-extra '" + text + "' (see --help)";
    options.pullExtras.push_back(*extra);
  }
  // Each entry ties a text to the set it fills and to the option name used in the refusal.
  return ApplyNumberSets({{&badCrc, &options.pullBadCrc, "--pull-bad-crc"},
                          {&badMarker, &options.pullBadMarker, "--pull-bad-marker"}});
}

// The two sizes are bound directly; the three lists stay text until Apply. By the numbering in the
// help, the list "3" means data packet 0, after the two file-information packets.
void PushGroup::Add(CLI::App& app, DeviceOptions& options) {
  app.option_defaults()->group("The tool-pushed loader");
  app.add_option("--push-packet-size", options.pushPacketSize,
                 "Tool-pushed loader: the packet size answered to the file information.")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--push-answer-length", options.pushAnswerLength,
                 "L of the answers to data and end packets: 4 (the value big-endian) or another "
                 "length (the value's low byte, then zeros).")
      ->capture_default_str()
      ->type_name("L");
  app.add_option("--push-wrong-type", wrongType,
                 "Answer these packets with another type (1->2, 2->3, 3->1). Packets are counted "
                 "from 1: the tool's two file-information packets are 1 and 2, data packet n is "
                 "n + 3. LIST is K, K-M, K+, comma-separated.")
      ->type_name("LIST");
  app.add_option("--push-no-answer", noAnswer, "Do not answer these packets.")->type_name("LIST");
  app.add_option("--push-bad-checksum", badChecksum,
                 "Answer these packets with a wrong checksum byte.")
      ->type_name("LIST");
}

// The lists are independent, so one packet number may stand in several of them.
std::string PushGroup::Apply(DeviceOptions& options) const {
  return ApplyNumberSets({{&wrongType, &options.pushWrongType, "--push-wrong-type"},
                          {&noAnswer, &options.pushNoAnswer, "--push-no-answer"},
                          {&badChecksum, &options.pushBadChecksum, "--push-bad-checksum"}});
}

// The groups may be registered in any order, since each sets its own heading first. An option
// added after these calls without doing so would land under the heading of the last group.
void CommandLine::Add(CLI::App& app, DeviceOptions& options) {
  port.Add(app);
  identity.Add(app, options);
  line.Add(app, options);
  fault.Add(app);
  portLoss.Add(app);
  image.Add(app);
  pull.Add(app, options);
  push.Add(app, options);
}

// Stops at the first refusal, which leaves the options partly filled, so they should be used only
// when the result is empty. Call it once per options object: the faults and extra frames are
// appended, and a second call would enter them twice.
std::string CommandLine::Apply(DeviceOptions& options) const {
  std::string error = port.Apply(options);
  if (error.empty()) error = identity.Apply(options);
  if (error.empty()) error = fault.Apply(options);
  if (error.empty()) error = portLoss.Apply(options);
  if (error.empty()) error = image.Apply(options);
  if (error.empty()) error = pull.Apply(options);
  if (error.empty()) error = push.Apply(options);
  return error;
}

}  // namespace vid::sim::program
