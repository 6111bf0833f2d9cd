// vid-arer-sim: runs one virtual radar device on a pseudo-terminal until SIGINT or SIGTERM.
// The first line on stdout names the port ("COM<n> <slave path>", or "- <slave path>" unlinked).
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "sim/device_options.h"
#include "sim/virtual_device.h"

namespace {

// A 32-bit number in decimal or, with 0x, hexadecimal.
bool ParseU32(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

// CODE=VALUE with a 16-bit code.
bool ParseCodeValue(const std::string& text, std::uint16_t& code, std::uint32_t& value) {
  const auto eq = text.find('=');
  std::uint32_t parsedCode = 0;
  if (eq == std::string::npos || !ParseU32(text.substr(0, eq), parsedCode) || parsedCode > 0xFFFF ||
      !ParseU32(text.substr(eq + 1), value)) {
    return false;
  }
  code = static_cast<std::uint16_t>(parsedCode);
  return true;
}

CLI::Validator U32Number() {
  return CLI::Validator(
      [](std::string& text) {
        std::uint32_t value = 0;
        return ParseU32(text, value) ? std::string() : "not a 32-bit number: " + text;
      },
      "NUMBER");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "A simulated radar device on a pseudo-terminal: it speaks the device side of the device\n"
      "library's command channel (command mode, running mode 96, partitions 97, device ID 101,\n"
      "software reset 100 into the boot loader, whose image reception takes 98 and 99, and 102\n"
      "into the device-requested loader, AA 55 frames at 9600 baud), or, with --personality\n"
      "push, the tool-pushed loader (SY ... TC packets). Each image it receives whole and checked\n"
      "is logged (\"stored image: N bytes, checksum 0x...\"), written to --flash and compared "
      "with\n"
      "--expect.\n"
      "Prints one line, \"COM<n> <slave path>\" (or \"- <slave path>\" without --link-dir), then\n"
      "serves until SIGINT or SIGTERM, removes its link and exits 0. Numbers may be given in\n"
      "hexadecimal with 0x.",
      "vid-arer-sim"};

  std::string linkDir;
  int firstNumber = 1;
  std::string mode = "2", id = "0x52414452", mask = "0x3";
  std::vector<std::string> statuses, values, faults;
  std::size_t answerLength = 6;
  bool requireCommandMode = false, pace = false, quiet = false;
  std::uint32_t baud = 0, resetDelayMs = 500, turnaroundUs = 0, firstAnswerMs = 0;
  std::string personality = "command", refusal, flash, expect, packetLimit = "1024";
  vid::sim::DeviceOptions loader;  // the loaders' numbers, filled by CLI11 directly
  std::string pullOrder = "sequential", pullBadCrc, pullBadMarker;
  std::vector<std::string> pullExtras;
  unsigned pullFinalStatus = 0, pullStartCode = 1;
  std::string pushWrongType, pushNoAnswer, pushBadChecksum;
  std::vector<std::string> portLossOn;
  std::string portBack = "1000";

  app.add_option("--link-dir", linkDir,
                 "Ports folder to link the device into as COM<n> (created if missing); the link "
                 "is removed at exit. The tool finds it there when this is its ports folder.")
      ->type_name("DIR");
  app.add_option("--first-number", firstNumber,
                 "Lowest n for the COM<n> link; taken numbers are skipped.")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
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
  app.add_option("--status", statuses,
                 "Answer command CODE with this 16-bit status instead of 0 (e.g. 96=7 makes the "
                 "running-mode query fail, 0xF0=1 refuses command mode). Repeatable.")
      ->type_name("CODE=STATUS");
  app.add_option("--value", values, "Answer command CODE with this 32-bit value. Repeatable.")
      ->type_name("CODE=VALUE");
  app.add_option("--answer-length", answerLength,
                 "Bytes in every answer body. The tool expects 6 (status, value); with another "
                 "length its answer check fails with 0xA005.")
      ->capture_default_str()
      ->check(CLI::Range(0, 0xFFFF))
      ->type_name("N");
  app.add_flag("--require-command-mode", requireCommandMode,
               "Refuse 96, 97 and 101 (status 2) unless the tool entered command mode first.");
  app.add_option("--baud", baud,
                 "Listen only at this baud rate: bytes the tool sends at another rate are lost, "
                 "as on a real line. 0: any rate.")
      ->capture_default_str()
      ->type_name("B");
  app.add_option("--reset-delay-ms", resetDelayMs,
                 "After a software reset (100) the device is deaf for this long, then runs its "
                 "boot loader (mode 1) in command mode.")
      ->capture_default_str()
      ->type_name("MS");
  app.add_option("--turnaround-us", turnaroundUs,
                 "Microseconds from the last byte of a command to the first byte of its answer.")
      ->capture_default_str()
      ->type_name("US");
  app.add_flag("--pace", pace,
               "Move bytes at the wire speed of the baud rate the tool set (10 bits a byte), in "
               "both directions. Without it the device answers at once.");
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
  app.add_option("--port-loss", portLossOn,
                 "Restarts on which the port goes away, as a USB serial adapter's does when the "
                 "device behind it re-enumerates: reset (software reset 100), pull (102, into the "
                 "device-requested loader), or reset,pull. The pseudo-terminal closes, so the "
                 "tool's open port hangs up and the slave path and the COM<n> link vanish; after "
                 "--port-back-ms a new one opens (its slave path may differ; it is logged) and is linked "
                 "under the same number.")
      ->delimiter(',')
      ->check(CLI::IsMember({"reset", "pull"}))
      ->type_name("WHEN");
  app.add_option("--port-back-ms", portBack,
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
  app.add_option("--personality", personality,
                 "The program on the line at start: command (the command channel), push (the "
                 "tool-pushed loader) or pull (the device-requested loader, as after 102).")
      ->capture_default_str()
      ->check(CLI::IsMember({"command", "pull", "push"}))
      ->type_name("NAME");

  // Image reception.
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

  // The device-requested loader.
  app.add_option("--pull-chunk", loader.pullChunkSize,
                 "Device-requested loader: bytes asked for by each data request (at least 1).")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--pull-size", loader.pullImageSize,
                 "The image size it asks for; 0: it asks in sequence until an answer brings no "
                 "bytes.")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--pull-order", pullOrder,
                 "sequential, or shuffled (a fixed shuffle of the chunks; needs --pull-size).")
      ->capture_default_str()
      ->check(CLI::IsMember({"sequential", "shuffled"}))
      ->type_name("ORDER");
  app.add_option("--pull-past-end", loader.pullRequestsPastEnd,
                 "After the image, ask N more chunks at offsets size, size + chunk, ...")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--pull-status", pullFinalStatus,
                 "End the transfer with this status (non-zero: a failure, nothing stored).")
      ->capture_default_str()
      ->check(CLI::Range(0, 255))
      ->type_name("S");
  std::uint32_t pullEndAfter = 0;
  CLI::Option* pullEndAfterOption =
      app.add_option("--pull-end-after", pullEndAfter,
                     "End the transfer with the --pull-status once the tool has sent N image bytes, "
                     "asking for nothing more (0: before the first request), as a loader that "
                     "takes the image for smaller than it is. What it asked for nothing is stored "
                     "as 0xFF.")
          ->type_name("N");
  app.add_option("--pull-start-code", pullStartCode,
                 "Answer the start request with this code instead of 1.")
      ->capture_default_str()
      ->check(CLI::Range(0, 255))
      ->type_name("C");
  app.add_option("--pull-extra", pullExtras,
                 "An extra frame sent once, just before data request K (from 1). Repeatable.\n"
                 "  unknown[=C]@K  a frame of code C (default 7, not 2-5)\n"
                 "  short[=C]@K    code C (2, 3 or 4; default 2) with a content length the tool "
                 "ignores\n"
                 "  code4@K        code 4 with 4 bytes; the device waits for the tool's code 4\n"
                 "  code5@K        code 5 with 3 bytes; the device waits for the tool's code 5")
      ->type_name("FRAME");
  app.add_option("--pull-bad-crc", pullBadCrc,
                 "Send these frames with a wrong CRC. Frames are counted from 1, the answer to the "
                 "start request first; LIST is K, K-M, K+, comma-separated.")
      ->type_name("LIST");
  app.add_option("--pull-bad-marker", pullBadMarker,
                 "Send these frames starting AA AA instead of AA 55.")
      ->type_name("LIST");
  app.add_option("--pull-silent-from", loader.pullSilentFrom,
                 "Send no frame from frame K on (0: never).")
      ->capture_default_str()
      ->type_name("K");
  app.add_option("--pull-idle-ms", loader.pullIdleMs,
                 "Hearing nothing from the tool for this long, the loader gives up and returns to "
                 "the application (the command channel).")
      ->capture_default_str()
      ->type_name("MS");
  app.add_option("--pull-resend-ms", loader.pullResendAfterMs,
                 "A data answer that stops short (the tool could not write it whole): after MS "
                 "without a byte the loader drops it and asks again. 0: it waits.")
      ->capture_default_str()
      ->type_name("MS");

  // The tool-pushed loader.
  app.add_option("--push-packet-size", loader.pushPacketSize,
                 "Tool-pushed loader: the packet size answered to the file information.")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--push-answer-length", loader.pushAnswerLength,
                 "L of the answers to data and end packets: 4 (the value big-endian) or another "
                 "length (the value's low byte, then zeros).")
      ->capture_default_str()
      ->type_name("L");
  app.add_option("--push-wrong-type", pushWrongType,
                 "Answer these packets with another type (1->2, 2->3, 3->1). Packets are counted "
                 "from 1: the tool's two file-information packets are 1 and 2, data packet n is "
                 "n + 3. LIST is K, K-M, K+, comma-separated.")
      ->type_name("LIST");
  app.add_option("--push-no-answer", pushNoAnswer, "Do not answer these packets.")
      ->type_name("LIST");
  app.add_option("--push-bad-checksum", pushBadChecksum,
                 "Answer these packets with a wrong checksum byte.")
      ->type_name("LIST");
  app.add_flag("--quiet", quiet, "Do not log the frames received on stderr.");
  CLI11_PARSE(app, argc, argv);

  vid::sim::DeviceOptions options = loader;
  options.personality = *vid::sim::ParsePersonality(personality);
  ParseU32(packetLimit, options.packetLimit);
  if (!refusal.empty()) {
    std::uint32_t value = 0;
    std::uint32_t index = 0;
    // K may be a full 32-bit index: parse it apart from the 16-bit codes.
    const auto eq = refusal.find('=');
    if (eq == std::string::npos || !ParseU32(refusal.substr(0, eq), index) ||
        !ParseU32(refusal.substr(eq + 1), value)) {
      std::fprintf(stderr, "vid-arer-sim: --refuse-packet wants K=V, got '%s'\n", refusal.c_str());
      return 2;
    }
    options.refusePacket = vid::sim::Refusal{index, value};
  }
  options.flashFile = flash;
  if (!expect.empty()) {
    std::ifstream file(expect, std::ios::binary);
    options.expectedImage.emplace(std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
      std::fprintf(stderr, "vid-arer-sim: cannot read '%s'\n", expect.c_str());
      return 2;
    }
    options.expectedName = expect;
  }
  options.pullOrder =
      pullOrder == "shuffled" ? vid::sim::PullOrder::kShuffled : vid::sim::PullOrder::kSequential;
  options.pullFinalStatus = static_cast<std::uint8_t>(pullFinalStatus);
  options.pullStartCode = static_cast<std::uint8_t>(pullStartCode);
  if (*pullEndAfterOption) options.pullEndAfterBytes = pullEndAfter;
  for (const std::string& text : pullExtras) {
    const auto extra = vid::sim::ParsePullExtra(text);
    if (!extra) {
      std::fprintf(stderr, "vid-arer-sim: bad --pull-extra '%s' (see --help)\n", text.c_str());
      return 2;
    }
    options.pullExtras.push_back(*extra);
  }
  for (const auto& [text, set, name] :
       {std::tuple{&pullBadCrc, &options.pullBadCrc, "--pull-bad-crc"},
        std::tuple{&pullBadMarker, &options.pullBadMarker, "--pull-bad-marker"},
        std::tuple{&pushWrongType, &options.pushWrongType, "--push-wrong-type"},
        std::tuple{&pushNoAnswer, &options.pushNoAnswer, "--push-no-answer"},
        std::tuple{&pushBadChecksum, &options.pushBadChecksum, "--push-bad-checksum"}}) {
    if (text->empty()) continue;
    const auto numbers = vid::sim::ParseNumberSet(*text);
    if (!numbers) {
      std::fprintf(stderr, "vid-arer-sim: %s wants K, K-M or K+ (comma-separated), got '%s'\n",
                   name, text->c_str());
      return 2;
    }
    *set = *numbers;
  }
  ParseU32(mode, options.runningMode);
  ParseU32(id, options.deviceId);
  ParseU32(mask, options.partitionMask);
  for (const auto& [texts, name, isStatus] :
       {std::tuple{&statuses, "--status", true}, std::tuple{&values, "--value", false}}) {
    for (const std::string& text : *texts) {
      std::uint16_t code = 0;
      std::uint32_t value = 0;
      if (!ParseCodeValue(text, code, value) || (isStatus && value > 0xFFFF)) {
        std::fprintf(stderr, "vid-arer-sim: %s wants CODE=VALUE, got '%s'\n", name, text.c_str());
        return 2;
      }
      if (isStatus) {
        options.statusOverrides[code] = static_cast<std::uint16_t>(value);
      } else {
        options.valueOverrides[code] = value;
      }
    }
  }
  for (const std::string& text : faults) {
    const auto fault = vid::sim::ParseFault(text);
    if (!fault) {
      std::fprintf(stderr, "vid-arer-sim: bad --fault '%s' (see --help)\n", text.c_str());
      return 2;
    }
    options.faults.push_back(*fault);
  }
  if (firstAnswerMs > 0) options.faults.push_back(vid::sim::Fault::Delay(firstAnswerMs, 1, 1));
  options.answerLength = answerLength;
  options.requireCommandMode = requireCommandMode;
  options.expectedBaud = baud;
  options.resetDelayMs = resetDelayMs;
  options.turnaroundUs = turnaroundUs;
  options.pace = pace;
  for (const std::string& when : portLossOn) {
    (when == "reset" ? options.portLoss.onReset : options.portLoss.onPullLoader) = true;
  }
  options.portLoss.backAfterMs.reset();
  if (portBack != "never") ParseU32(portBack, options.portLoss.backAfterMs.emplace());
  if (!quiet) {
    const auto started = std::chrono::steady_clock::now();
    options.log = [started](std::string_view line) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::fprintf(stderr, "[%10.6f] %.*s\n", seconds, static_cast<int>(line.size()), line.data());
    };
  }

  // Blocked before the serving thread starts, so that it inherits the mask and only sigwait below
  // takes the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  vid::sim::VirtualDevice device(std::move(options));
  if (!device.Start()) {
    std::fprintf(stderr, "vid-arer-sim: %s\n", device.error().c_str());
    return 1;
  }
  std::string portName = "-";
  if (!linkDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(linkDir, error);
    const int number = device.LinkAs(linkDir, firstNumber);
    if (number == 0) {
      std::fprintf(stderr, "vid-arer-sim: %s\n", device.error().c_str());
      return 1;
    }
    portName = "COM" + std::to_string(number);
  }
  std::printf("%s %s\n", portName.c_str(), device.slavePath().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  device.Stop();
  return 0;
}
