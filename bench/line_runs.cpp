// The production line's figures: vid-arer-cli's resident memory while every port downloads the run's
// one image, read from the kernel at the moment all ports are transferring and as the peak over the
// whole run; and many paced ports against one.
#include "bench/line_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "bench/harness.h"
#include "bench/process_runs.h"

extern char** environ;

namespace vid::bench {
namespace {

constexpr double kWallTarget = 1.05;
constexpr double kPerPortMiB = 2.0;
constexpr std::uint32_t kBaud = 921600;

double MiB(double bytes) {
  return bytes / (1 << 20);
}

std::string Size(std::size_t bytes) {
  return bytes >= (1u << 20) ? Format("%zu MiB", bytes >> 20) : Format("%zu KiB", bytes >> 10);
}

// vid-arer-cli with its stdout read line by line; stdin and stderr are /dev/null.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& arguments) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait(5);
    }
    if (out_ >= 0) close(out_);
  }
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next whole line of stdout; false at its end or after the time-out.
  bool Line(std::string& line, double timeoutSeconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Reads stdout to its end (bounded), then waits: the exit status, -1 when killed; usage filled.
  int Wait(double timeoutSeconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    std::string ignored;
    while (Clock::now() < deadline && Line(ignored, 0.05)) {
    }
    int status = 0;
    for (;;) {
      if (wait4(pid_, &status, WNOHANG, &usage) == pid_) break;
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        wait4(pid_, &status, 0, &usage);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waited_ = true;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  rusage usage{};

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool waited_ = false;
};

// kB figures of /proc/PID/status.
double StatusMiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  double kb = 0;
  while (in >> name) {
    if (name == key + ":" && in >> kb) return kb / 1024;
    std::string rest;
    std::getline(in, rest);
  }
  return -1;
}

std::vector<std::string> SimArguments() {
  return {"--quiet", "--pace", "--mode", "1", "--packet-limit", "1024"};
}

std::vector<std::unique_ptr<SimProcess>> StartDevices(const std::string& sim, int count,
                                                      std::vector<std::string>& ports,
                                                      std::string& failure) {
  std::vector<std::unique_ptr<SimProcess>> devices;
  for (int i = 0; i < count && failure.empty(); ++i) {
    devices.push_back(std::make_unique<SimProcess>(sim, SimArguments()));
    if (!devices.back()->ok()) failure = "a virtual device did not start";
    ports.push_back(devices.back()->slavePath());
  }
  return devices;
}

std::vector<std::string> Download(const std::vector<std::string>& ports, const std::string& file,
                                  bool json) {
  std::vector<std::string> args = {"download"};
  for (const std::string& p : ports) args.insert(args.end(), {"-p", p});
  args.insert(args.end(), {"-b", std::to_string(kBaud)});
  if (json) args.push_back("--json");
  args.push_back(file);
  return args;
}

struct Resident {
  std::string failure;
  double duringMiB = 0;  // VmRSS once every port is transferring
  double peakMiB = 0;    // the process's peak, over its whole run
};

// Starts the download on every port, waits until each has had a packet answered, reads the
// resident size, then stops the run with Ctrl-C as a user would.
Resident MeasureResident(const LineSettings& settings, int count, const std::string& file) {
  Resident out;
  std::vector<std::string> ports;
  auto devices = StartDevices(settings.binDir + "/vid-arer-sim", count, ports, out.failure);
  if (!out.failure.empty()) return out;
  Child cli(settings.binDir + "/vid-arer-cli", Download(ports, file, true));
  if (!cli.ok()) {
    out.failure = "vid-arer-cli did not start";
    return out;
  }
  std::set<std::string> moving;
  std::string line;
  while (static_cast<int>(moving.size()) < count && cli.Line(line, 120)) {
    if (line.find("\"event\":\"progress\"") == std::string::npos ||
        line.find("\"value\":0,") != std::string::npos ||
        line.find("\"value\":0}") != std::string::npos) {
      continue;
    }
    const std::size_t at = line.find("\"port\":\"");
    moving.insert(at == std::string::npos ? "" : line.substr(at, line.find('"', at + 8) - at));
  }
  if (static_cast<int>(moving.size()) < count) {
    out.failure = Format("%zu of %d ports got going", moving.size(), count);
    return out;
  }
  out.duringMiB = StatusMiB(cli.pid(), "VmRSS");
  const double highWater = StatusMiB(cli.pid(), "VmHWM");
  kill(cli.pid(), SIGINT);
  const int status = cli.Wait(60);
  // The kernel updates the high-water mark lazily: take the larger of the two readings.
  out.peakMiB = std::max(highWater, static_cast<double>(cli.usage.ru_maxrss) / 1024);
  if (status != 130) out.failure = Format("exit %d after Ctrl-C, not 130", status);
  return out;
}

void MemoryRows(const LineSettings& settings, std::vector<Row>& rows) {
  TempDir dir;
  const std::string file = dir.path() + "/image.bin";
  if (!WriteFile(file, MakeImage(settings.memoryImage, 23))) {
    rows.push_back({"memory", "image file", "cannot be written", "", "", "", "", "", "NO"});
    return;
  }
  const double image = MiB(static_cast<double>(settings.memoryImage));
  Resident one;
  for (const int count : {1, settings.ports}) {
    const std::string name = Format("vid-arer-cli, %d port%s × %s image, paced %u", count,
                                    count == 1 ? "" : "s", Size(settings.memoryImage).c_str(),
                                    kBaud);
    std::fprintf(stderr, "bench: memory: %s\n", name.c_str());
    const Resident r = MeasureResident(settings, count, file);
    // The target is for many ports; one port's row shows the program's own base beside the image.
    const double target = image + kPerPortMiB * count;
    const std::string targetText = count > 1 ? Format("≤ %.0f MiB", target) : "";
    if (!r.failure.empty()) {
      rows.push_back({"memory", name, "failed: " + r.failure, "", "", "", "", targetText, "NO"});
      continue;
    }
    if (count == 1) one = r;
    const double perPort = count > 1 ? (r.peakMiB - one.peakMiB) / (count - 1) : 0;
    rows.push_back({"memory", name,
                    Format("%.1f MiB peak, %.1f MiB while all transfer", r.peakMiB, r.duringMiB),
                    Format("image %.0f MiB", image),
                    count > 1 ? Format("%+.2f MiB/port", perPort) : "", "", "",
                    targetText, count == 1 ? "" : (r.peakMiB <= target ? "yes" : "NO")});
  }
}

void WallRows(const LineSettings& settings, std::vector<Row>& rows) {
  TempDir dir;
  const std::size_t size = settings.quick ? 128u << 10 : 512u << 10;
  const std::string file = dir.path() + "/image.bin";
  WriteFile(file, MakeImage(size, 29));
  double one = 0;
  for (const int count : {1, settings.ports}) {
    const std::string name = Format("%d port%s, vid-arer-cli command %u P1024 (%s)", count,
                                    count == 1 ? "" : "s", kBaud, Size(size).c_str());
    std::fprintf(stderr, "bench: ports: %s\n", name.c_str());
    Samples wall;
    std::string failure;
    for (int run = 0; run < settings.repeats && failure.empty(); ++run) {
      std::vector<std::string> ports;
      auto devices = StartDevices(settings.binDir + "/vid-arer-sim", count, ports, failure);
      if (!failure.empty()) break;
      const ProgramRun r =
          RunProgram(settings.binDir + "/vid-arer-cli", Download(ports, file, false), false, 300);
      if (r.exitStatus != 0) failure = Format("exit %d", r.exitStatus);
      wall.Add(r.wall);
    }
    const std::string target = count == 1 ? "" : Format("≤ %.2f", kWallTarget);
    if (!failure.empty()) {
      rows.push_back({"ports", name, "failed: " + failure, "", "", "", "", target, "NO"});
      continue;
    }
    if (count == 1) one = wall.Best();
    const double ratio = one > 0 ? wall.Best() / one : 0;
    Row row{"ports", name + (settings.repeats > 1 ? Format(", best of %d", settings.repeats) : ""),
            Format("%.3f s", wall.Best()), count == 1 ? "" : Format("%.3f s one port", one),
            count == 1 ? "" : Format("%.3f", ratio), "", "", target, ""};
    if (count > 1) row.met = one > 0 && ratio <= kWallTarget ? "yes" : "NO";
    rows.push_back(row);
  }
}

}  // namespace

std::vector<Row> LineSection(const LineSettings& settings) {
  std::vector<Row> rows;
  MemoryRows(settings, rows);
  WallRows(settings, rows);
  return rows;
}

}  // namespace vid::bench
