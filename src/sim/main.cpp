// vid-arer-sim: runs one virtual radar device on a pseudo-terminal until SIGINT or SIGTERM.
// The first line on stdout names the port ("COM<n> <slave path>", or "- <slave path>" unlinked).
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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
      "software reset 100 into the boot loader, 102 into the device-requested loader).\n"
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
  std::uint32_t baud = 0, resetDelayMs = 500, turnaroundUs = 0;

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
         "  hangup=N       the device closes its side once N bytes have been sent")
      ->type_name("SPEC");
  app.add_flag("--quiet", quiet, "Do not log the frames received on stderr.");
  CLI11_PARSE(app, argc, argv);

  vid::sim::DeviceOptions options;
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
  options.answerLength = answerLength;
  options.requireCommandMode = requireCommandMode;
  options.expectedBaud = baud;
  options.resetDelayMs = resetDelayMs;
  options.turnaroundUs = turnaroundUs;
  options.pace = pace;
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
