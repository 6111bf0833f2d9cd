// Runs against a virtual device in this process: whole download operations, paced or not, and the
// command channel's own exchange rate.
#pragma once

#include <cstdint>
#include <string>

#include "bench/harness.h"

namespace vid::bench {

enum class Protocol { kCommand, kPull, kPush };
const char* ProtocolName(Protocol protocol);

// The packet limit means each protocol's own: the limit the boot loader answers to 98 (command;
// a packet carries limit - 20 image bytes), the chunk the loader asks for (pull), the packet size
// the loader answers to the file information (push).
struct DownloadCase {
  Protocol protocol = Protocol::kCommand;
  std::uint32_t baud = 921600;
  std::uint32_t packetLimit = 1024;
  std::uint32_t turnaroundUs = 0;
  std::size_t imageSize = 1 << 20;
  bool pace = true;
};

struct DownloadResult {
  bool ok = false;
  std::string failure;  // why not, for the report
  double elapsed = 0;   // seconds, the whole operation
  // The device's counts: bytes it received and sent, and messages it sent (each after the
  // turnaround).
  std::uint64_t bytesToDevice = 0, bytesFromDevice = 0, deviceMessages = 0;
  double wireTime = 0;    // (bytesToDevice + bytesFromDevice) x 10 / baud
  double turnaround = 0;  // deviceMessages x turnaroundUs
  // The waits the protocol mandates whatever the line: the loaders' settle time (1 s after the
  // file information, or after command 102). The command download starts in the boot loader, so
  // its 2 s reset pause does not arise.
  double mandatedWaits = 0;
  double bound() const { return wireTime + turnaround + mandatedWaits; }
  CpuTime cpu;  // the operation's thread, from start to end
  // The transfer proper, from the first progress value to the last.
  std::uint64_t exchanges = 0;  // progress values; one per packet answered
  double transfer = 0;
  CpuTime transferCpu;
  std::vector<double> intervalsUs;  // between successive progress values
};

// Who downloads: the tool's operation (RunOperation through the device library), or the bare
// client of bare_clients.h doing the same exchanges with nothing else. kToolCli and kToolJson: the
// tool with the command line's own event sink beside the timing one, as vid-arer-cli runs it: plain
// lines with the progress line drawn on a pseudo-terminal, or --json lines into a pipe that another
// thread reads.
enum class Client { kTool, kBare, kToolCli, kToolJson };
DownloadResult RunDownload(const DownloadCase& c, Client client = Client::kTool);

struct ExchangeRate {
  bool ok = false;
  int exchanges = 0;
  Samples wallUs;  // per exchange, one sample per round
  double cpuUs = 0;  // the tool thread's CPU per exchange over every round
  std::size_t requestSize = 0, replySize = 0;
};

// Command 96 over an unpaced pseudo-terminal through the device library, `exchanges` a round.
ExchangeRate CommandChannelRate(int exchanges, int rounds);

}  // namespace vid::bench
