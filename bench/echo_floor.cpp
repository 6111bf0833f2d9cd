#include "bench/echo_floor.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/prctl.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "transport/tty_link.h"

namespace vid::bench {
namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = write(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
  }
  return true;
}

bool ReadAll(int fd, std::uint8_t* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = read(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
  }
  return true;
}

// A pseudo-terminal with the slave opened raw; the master plays the peer.
struct PtyPair {
  int master = -1;
  int slave = -1;
  PtyPair() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
      return;
    }
    slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0 && !ConfigureRawTermios(slave, 921600)) {
      close(slave);
      slave = -1;
    }
  }
  ~PtyPair() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool ok() const { return master >= 0 && slave >= 0; }
};

// Sleeps until `at` as the virtual device's serving thread does: a fine timer slack, and a long
// wait ended early and finished with a short one (long sleeps wake late on a virtual machine).
void SleepUntil(Clock::time_point at) {
  for (;;) {
    auto left = at - Clock::now();
    if (left <= Clock::duration::zero()) return;
    if (left > std::chrono::milliseconds(1)) left -= std::chrono::microseconds(250);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ppoll(nullptr, 0, &timeout, nullptr);
  }
}

Clock::duration WireTime(std::size_t bytes, std::uint32_t baud) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10'000'000'000LL / baud));
}

struct EchoRun {
  Samples seconds;  // per exchange, one sample a round
  Samples cpu;      // the bare side's CPU seconds per exchange
};

// Answers every requestSize bytes with replySize bytes; with baud > 0 only after the request's,
// the turnaround's and the reply's time on the wire, counted from the read.
EchoRun Echo(std::size_t requestSize, std::size_t replySize, std::uint32_t baud,
             std::uint32_t turnaroundUs, int exchanges, int rounds) {
  EchoRun result;
  PtyPair pty;
  if (!pty.ok()) return result;
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    std::vector<std::uint8_t> in(64 * 1024);
    const std::vector<std::uint8_t> reply(replySize, 0x55);
    std::size_t pending = 0;
    while (!stop) {
      pollfd p{pty.master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(pty.master, in.data(), in.size());
      if (n <= 0) continue;
      const auto at = Clock::now();
      pending += static_cast<std::size_t>(n);
      while (pending >= requestSize) {
        pending -= requestSize;
        if (baud > 0) {
          SleepUntil(at + WireTime(requestSize + replySize, baud) +
                     std::chrono::microseconds(turnaroundUs));
        }
        if (!WriteAll(pty.master, reply.data(), reply.size())) break;
      }
    }
  });

  const std::vector<std::uint8_t> request(requestSize, 0xAA);
  std::vector<std::uint8_t> reply(replySize);
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    const CpuTime cpuStart = ThreadCpu();
    bool ok = true;
    for (int i = 0; i < exchanges && ok; ++i) {
      ok = WriteAll(pty.slave, request.data(), request.size()) &&
           ReadAll(pty.slave, reply.data(), reply.size());
    }
    if (!ok) break;
    result.seconds.Add(Seconds(Clock::now() - start) / exchanges);
    result.cpu.Add((ThreadCpu() - cpuStart).total() / exchanges);
  }
  stop = true;
  peer.join();
  return result;
}

}  // namespace

Samples EchoRoundTrip(std::size_t requestSize, std::size_t replySize, int exchanges, int rounds) {
  Samples perExchange = Echo(requestSize, replySize, 0, 0, exchanges, rounds).seconds;
  for (double& v : perExchange.values) v *= 1e6;
  return perExchange;
}

PacedFloor PacedEcho(std::size_t requestSize, std::size_t replySize, std::uint32_t baud,
                     std::uint32_t turnaroundUs, int exchanges) {
  const EchoRun run = Echo(requestSize, replySize, baud, turnaroundUs, exchanges, 1);
  if (run.seconds.values.empty()) return {};
  const double bound = Seconds(WireTime(requestSize + replySize, baud)) + turnaroundUs / 1e6;
  const double perExchange = run.seconds.Median();
  return {perExchange / bound, run.cpu.Median() / perExchange};
}

}  // namespace vid::bench
