// The station's decisions, with ports the test plugs and unplugs and runners that act like devices:
// once per plug-in, retries only where the policy allows and the device is still there, a port
// that goes mid-attempt, --once, and a stop that ends every attempt. What an attempt comes to and
// its record are the attempt runner's (cli_line_test.cpp runs both against virtual devices).
#include "cli/station.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cli_process.h"

namespace vid::cli {
namespace {

using namespace std::chrono_literals;
using test::Lines;
using test::TempDir;

// A port list the test changes; device nodes are files, so that a re-plug is a new inode.
class FakePorts {
 public:
  explicit FakePorts(std::string folder) : folder_(std::move(folder)) {}
  void Plug(int number) {
    const std::string path = folder_ + "/tty" + std::to_string(number) + "." +
                             std::to_string(++plugs_);
    std::ofstream(path) << "";
    SerialPortInfo port;
    port.number = number;
    port.name = "COM" + std::to_string(number);
    port.devicePath = path;
    std::lock_guard lock(mutex_);
    ports_[number] = port;
  }
  void Unplug(int number) {
    std::lock_guard lock(mutex_);
    ports_.erase(number);
  }
  std::vector<SerialPortInfo> List() {
    std::lock_guard lock(mutex_);
    std::vector<SerialPortInfo> list;
    for (const auto& [n, p] : ports_) list.push_back(p);
    return list;
  }

 private:
  std::string folder_;
  int plugs_ = 0;
  std::mutex mutex_;
  std::map<int, SerialPortInfo> ports_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The station on a thread of its own, with its stdout in a file the test reads.
class StationRig {
 public:
  // live: the table as a terminal shows it, footer included.
  StationRig(DeviceRunner runner, StationSettings settings, bool live = false)
      : ports_(dir_.path()),
        watch_(
            [this] {
              ++listings_;
              return ports_.List();
            },
            10ms),
        outPath_(dir_.path() + "/out.txt") {
    out_ = fopen(outPath_.c_str(), "w");
    table_ = std::make_unique<StationTable>(fileno(out_), fileno(out_), live);
    settings.retryPause = 10ms;
    // Every attempt the station runs, as "port attempt outcome", in the order they end.
    auto logged = [this, runner = std::move(runner)](StationJob& job) {
      AttemptResult result = runner(job);
      result.number = job.attempt;
      result.record.port = job.port.name;
      result.record.attempt = job.attempt;
      result.record.outcome = AttemptEndName(result.end);
      std::lock_guard lock(mutex_);
      attempts_.push_back(job.port.name + " " + std::to_string(job.attempt) + " " +
                          result.record.outcome);
      return result;
    };
    station_ = std::make_unique<Station>(watch_, logged, settings, *table_);
  }
  ~StationRig() {
    station_->Stop();
    if (thread_.joinable()) thread_.join();
    fclose(out_);
  }
  // Returns once the station has taken its first listing: ports plugged from now on are new.
  void Start() {
    thread_ = std::thread([this] { exit_ = station_->Run(); });
    while (listings_ == 0) std::this_thread::sleep_for(1ms);
  }
  int Join() {
    thread_.join();
    return exit_;
  }
  FakePorts& ports() { return ports_; }
  Station& station() { return *station_; }
  std::vector<std::string> Attempts() {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  std::string Output() { return ReadAll(outPath_); }

 private:
  TempDir dir_;
  FakePorts ports_;
  PortWatch watch_;
  std::string outPath_;
  FILE* out_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> attempts_;
  std::unique_ptr<StationTable> table_;
  std::unique_ptr<Station> station_;
  std::thread thread_;
  std::atomic<int> listings_{0};
  int exit_ = -1;
};

AttemptResult Ended(AttemptEnd end, int exit) {
  AttemptResult a;
  a.end = end;
  a.exit = exit;
  return a;
}

// A record store that holds records back (a database away) says so in the footer.
TEST(Station, TheFooterShowsWhatTheRecordStoreHoldsBack) {
  std::atomic<bool> spooled{false};
  StationSettings settings;
  settings.once = 1;
  settings.storeStatus = [&spooled] {
    return spooled ? std::string("1 record spooled for sqlite:line.sqlite") : std::string();
  };
  StationRig rig(
      [&spooled](StationJob&) {
        spooled = true;
        return Ended(AttemptEnd::kSucceeded, 0);
      },
      settings, true);
  rig.Start();
  const std::string before = rig.Output();
  rig.ports().Plug(5);
  EXPECT_EQ(rig.Join(), 0);
  EXPECT_EQ(before.find("spooled"), std::string::npos);
  EXPECT_NE(rig.Output().find("1 done (1 ok, 0 not), 0 running, ending after 1; "
                              "1 record spooled for sqlite:line.sqlite; done"),
            std::string::npos)
      << rig.Output();
}

TEST(Station, FlashesEachPlugInOnceAndEndsAfterOnce) {
  std::atomic<int> runs{0};
  StationRig rig(
      [&](StationJob&) {
        ++runs;
        return Ended(AttemptEnd::kSucceeded, 0);
      },
      {.once = 3});
  rig.ports().Plug(1);  // there before the start: never flashed
  rig.Start();
  rig.ports().Plug(5);
  while (runs == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);  // still plugged: not flashed again
  EXPECT_EQ(runs, 1);
  rig.ports().Unplug(5);
  std::this_thread::sleep_for(50ms);
  rig.ports().Plug(5);  // the next device on the same port
  rig.ports().Plug(6);
  EXPECT_EQ(rig.Join(), 0);
  EXPECT_EQ(runs, 3);
  std::vector<std::string> records = rig.Attempts();
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"COM5 1 ok", "COM5 1 ok", "COM6 1 ok"}));
  EXPECT_EQ(rig.station().succeeded(), 3);
  EXPECT_NE(rig.Output().find("COM1 ("), std::string::npos);  // shown as not flashed
}

TEST(Station, RetriesOnlyWhatThePolicyAllows) {
  // COM7 fails its first conversation, then succeeds; COM8 refuses the image; COM9 always fails.
  std::mutex mutex;
  std::map<int, int> attempts;
  StationRig rig(
      [&](StationJob& job) {
        std::lock_guard lock(mutex);
        const int n = ++attempts[job.port.number];
        EXPECT_EQ(job.attempt, n);
        if (job.port.number == 7) {
          return n == 1 ? Ended(AttemptEnd::kConversationFailed, 1)
                        : Ended(AttemptEnd::kSucceeded, 0);
        }
        if (job.port.number == 8) return Ended(AttemptEnd::kImageRefused, 1);
        return Ended(AttemptEnd::kConversationFailed, 1);
      },
      {.once = 3, .retries = 2});
  rig.Start();
  rig.ports().Plug(7);
  rig.ports().Plug(8);
  rig.ports().Plug(9);
  EXPECT_EQ(rig.Join(), 1);
  std::vector<std::string> records = rig.Attempts();
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"COM7 1 failed", "COM7 2 ok", "COM8 1 refused",
                                               "COM9 1 failed", "COM9 2 failed",
                                               "COM9 3 failed"}));
  EXPECT_EQ(rig.station().finished(), 3);
  EXPECT_EQ(rig.station().succeeded(), 1);
}

TEST(Station, APortThatGoesMidAttemptIsToldToItsRunnerAndNotRetried) {
  std::atomic<bool> running{false};
  StationRig rig(
      [&](StationJob& job) {
        running = true;
        // A device that stops answering once its port is gone: the runner sees the flag.
        while (!*job.portVanished) std::this_thread::sleep_for(1ms);
        return Ended(AttemptEnd::kPortLost, 1);
      },
      {.once = 1, .retries = 3});
  rig.Start();
  rig.ports().Plug(3);
  while (!running) std::this_thread::sleep_for(1ms);
  rig.ports().Unplug(3);
  EXPECT_EQ(rig.Join(), 1);
  EXPECT_EQ(rig.Attempts(), std::vector<std::string>{"COM3 1 port-lost"});
}

TEST(Station, StopEndsEveryRunningAttempt) {
  std::atomic<int> running{0};
  StationRig rig(
      [&](StationJob& job) {
        ++running;
        while (job.state->stopRequest == 0) std::this_thread::sleep_for(1ms);
        return Ended(AttemptEnd::kInterrupted, 130);
      },
      {.retries = 3});
  rig.Start();
  rig.ports().Plug(2);
  rig.ports().Plug(4);
  while (running < 2) std::this_thread::sleep_for(1ms);
  rig.station().Stop();
  EXPECT_EQ(rig.Join(), 130);
  std::vector<std::string> records = rig.Attempts();
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"COM2 1 interrupted", "COM4 1 interrupted"}));
}

}  // namespace
}  // namespace vid::cli
