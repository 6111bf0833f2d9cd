// The port list's cost per call, measured in this process against real pseudo-terminals.
#include "bench/lookup_runs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transport/port_list.h"

namespace vid::bench {
namespace {

struct Pty {
  int master = -1;
  std::string slave;
};

Pty OpenPty() {
  Pty pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128] = {};
  if (pty.master >= 0 && grantpt(pty.master) == 0 && unlockpt(pty.master) == 0 &&
      ptsname_r(pty.master, name, sizeof name) == 0) {
    pty.slave = name;
  }
  return pty;
}

// Mean microseconds per call over repeats calls.
double MicrosecondsPerCall(int repeats, const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) call();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / repeats;
}

}  // namespace

int RunLookupCosts(int aliases) {
  std::vector<Pty> ptys;
  std::vector<int> numbers;
  for (int i = 0; i < aliases; ++i) {
    ptys.push_back(OpenPty());
    if (ptys.back().slave.empty()) {
      std::fprintf(stderr, "no pseudo-terminal to be had\n");
      return 1;
    }
    numbers.push_back(RegisterSerialPortAlias(ptys.back().slave));
  }
  const std::vector<SerialPortInfo> listing = EnumerateSerialPorts();
  int wrong = 0;
  for (std::size_t i = 0; i < ptys.size(); ++i) {
    const std::optional<SerialPortInfo> port = FindSerialPort(numbers[i]);
    if (!port || port->devicePath != ptys[i].slave) ++wrong;
  }
  const int last = numbers.empty() ? 1 : numbers.back();
  volatile std::size_t sink = 0;
  std::printf("%d aliases held, %zu ports listed\n", aliases, listing.size());
  std::printf("FindSerialPort(alias), per open:       %8.1f us\n",
              MicrosecondsPerCall(2000, [&] { sink = sink + FindSerialPort(last).has_value(); }));
  if (!listing.empty() && listing.front().number < 1000) {
    const int kernel = listing.front().number;
    std::printf("FindSerialPort(%d, below the aliases): %8.1f us\n", kernel,
                MicrosecondsPerCall(2000, [&] { sink = sink + FindSerialPort(kernel).has_value(); }));
  }
  std::printf("RegisterSerialPortAlias(listed path):  %8.1f us\n",
              MicrosecondsPerCall(2000, [&] {
                sink = sink + static_cast<std::size_t>(RegisterSerialPortAlias(ptys.back().slave));
              }));
  std::printf("EnumerateSerialPorts, the whole list:  %8.1f us\n",
              MicrosecondsPerCall(200, [&] { sink = sink + EnumerateSerialPorts().size(); }));
  for (const int n : numbers) UnregisterSerialPortAlias(n);
  for (const Pty& pty : ptys) close(pty.master);
  if (wrong != 0) std::fprintf(stderr, "%d lookups gave the wrong device\n", wrong);
  return wrong == 0 ? 0 : 1;
}

}  // namespace vid::bench
