// vid-arer-cli: the firmware information query and the downloads from the command line, for
// scripts and production lines. The operations are the window's; this is their front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/operation.h"
#include "transport/port_list.h"

namespace vid::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDeviceFailed = 1;  // the conversation with the device failed
inline constexpr int kExitUsage = 2;         // bad option, unusable file, no partition
inline constexpr int kExitPort = 3;          // no such port, or it does not open
inline constexpr int kExitInterrupted = 130;

// The exit status an operation's outcome stands for.
int ExitStatusOf(OperationOutcome outcome);

// "App0" -> 1, "App1" -> 2 (any letter case), a decimal or 0x-hexadecimal tag of 1 to 0xFFFFFFFF;
// nullopt otherwise.
std::optional<std::uint32_t> ParsePartition(const std::string& text);

// The highest baud rate the device library takes (its rate is a signed 32-bit int).
inline constexpr std::uint32_t kMaxBaud = 2147483647;

// A -b value: decimal digits only, 1 to kMaxBaud; nullopt otherwise.
std::optional<std::uint32_t> ParseBaud(const std::string& text);

// The port to use when no -p names one: the environment variable's value if set and not empty,
// else the only port present that this user may open (note then names it, for stderr); nullopt
// (note says why) when there are none or several. Ports this user may not open are counted apart.
std::optional<std::string> DefaultPort(const std::string& variable,
                                       const std::vector<SerialPortInfo>& present,
                                       std::string& note);

// Why the firmware file cannot be downloaded ("" when it can): missing, unreadable, not a regular
// file, empty, or too large. Never blocks, not even on a FIFO.
std::string CheckFirmwareFile(const std::string& path);

// What the command line asks for, as the parse step leaves it: the status the program ends with
// there (help or version: kExitOk; a usage error: kExitUsage, its message already printed), or the
// command ("ports", "info" or "download") with its checked values.
struct ParsedCommandLine {
  std::optional<int> exit;
  std::string command;
  std::vector<std::string> ports;
  std::optional<std::uint64_t> baud;  // as the program will use it, unchecked here
  std::optional<std::uint32_t> partition;
  std::string protocol;  // download only
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  std::string file;
};

// RunCli's parse step alone: prints what the program prints up to there and, when no port is
// named, lists those present to pick the only one; opens none and starts nothing.
ParsedCommandLine ParseCommandLine(int argc, char** argv);

// The whole program; returns the exit status.
int RunCli(int argc, char** argv);

}  // namespace vid::cli
