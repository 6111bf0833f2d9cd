// A bare client per protocol: the same exchanges as the tool's download over the same line, with
// nothing but the codecs, write, poll and read, and the mandated waits. The yardstick the tool's
// time on a paced line is held against, beside the echo floor.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bench/device_runs.h"
#include "bench/harness.h"

namespace vid::bench {

struct BareRun {
  bool ok = false;
  double elapsed = 0;  // seconds, open to close
  std::vector<Clock::time_point> answerTimes;  // after each packet's exchange
};

// Downloads image to the device on path (a pseudo-terminal slave) opened at baud, the way the
// tool's operation for protocol does: the command download in the boot loader (partition tag 1),
// the device-requested one through 102 and the 9600 baud loader, the tool-pushed one.
BareRun RunBareClient(Protocol protocol, const std::string& path, std::uint32_t baud,
                      std::span<const std::uint8_t> image);

}  // namespace vid::bench
