// vid-arer-sim's command line, in option groups: each group registers its options under its own
// heading of --help and, once they are parsed, writes what they say into the device's options.
// A group whose text CLI11 cannot check itself returns the message that refuses it.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/device_options.h"

namespace vid::sim::program {

// Where the program links the device, and whether it logs.
struct PortGroup {
  std::string linkDir;
  int firstNumber = 1;
  bool quiet = false;
  void Add(CLI::App& app);
  std::string Apply(DeviceOptions& options) const;
};

// The program on the line, and the command channel's answers and reset.
struct IdentityGroup {
  std::string personality = "command";
  std::string mode = "2", id = "0x52414452", mask = "0x3";
  std::vector<std::string> statuses, values;
  void Add(CLI::App& app, DeviceOptions& options);
  std::string Apply(DeviceOptions& options) const;
};

// Image reception by every loader: the packet limit, a refused packet, the flash and expected
// files.
struct ImageGroup {
  std::string packetLimit = "1024", refusal, flash, expect;
  void Add(CLI::App& app);
  std::string Apply(DeviceOptions& options) const;
};

// The device-requested loader's requests and its own faults.
struct PullGroup {
  std::string order = "sequential", badCrc, badMarker;
  std::vector<std::string> extras;
  unsigned finalStatus = 0, startCode = 1;
  std::uint32_t endAfter = 0;
  CLI::Option* endAfterOption = nullptr;
  void Add(CLI::App& app, DeviceOptions& options);
  std::string Apply(DeviceOptions& options) const;
};

// The tool-pushed loader's answers and its own faults.
struct PushGroup {
  std::string wrongType, noAnswer, badChecksum;
  void Add(CLI::App& app, DeviceOptions& options);
  std::string Apply(DeviceOptions& options) const;
};

// The line: the rate it listens at, its turnaround and pace.
struct LineGroup {
  void Add(CLI::App& app, DeviceOptions& options);
};

// What the line and a real device do to any message.
struct FaultGroup {
  std::vector<std::string> faults;
  std::uint32_t firstAnswerMs = 0;
  void Add(CLI::App& app);
  std::string Apply(DeviceOptions& options) const;
};

// The port that goes away while the device restarts.
struct PortLossGroup {
  std::vector<std::string> on;
  std::string back = "1000";
  void Add(CLI::App& app);
  std::string Apply(DeviceOptions& options) const;
};

struct CommandLine {
  PortGroup port;
  IdentityGroup identity;
  LineGroup line;
  FaultGroup fault;
  PortLossGroup portLoss;
  ImageGroup image;
  PullGroup pull;
  PushGroup push;

  // Registers every group; options must outlive the parse.
  void Add(CLI::App& app, DeviceOptions& options);
  // After a successful parse: "" once every group has written its part, else the first refusal.
  std::string Apply(DeviceOptions& options) const;
};

}  // namespace vid::sim::program
