// Station mode: waits for devices to appear on the ports, flashes each new one on a worker of its
// own, retries what may be retried, and waits for the next; the table (station_table.h) shows the
// ports and their states. What flashing a device means (protocol, image, verify, its record) is
// the attempt runner's: the station decides when and how often.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/attempt.h"
#include "cli/port_watch.h"
#include "cli/retry_policy.h"
#include "cli/station_table.h"
#include "device/operation.h"

namespace vid::cli {

// One attempt as the station hands it to the runner.
struct StationJob {
  SerialPortInfo port;
  int attempt = 1;
  OperationState* state = nullptr;  // its stop request is set when the station stops
  const std::atomic<bool>* portVanished = nullptr;  // the watcher saw the port go meanwhile
  std::function<void(const std::string&)> showState;  // "querying", "downloading", ...
  std::function<void(int percent)> showProgress;
};
// Runs one attempt and records it (AttemptRunner): the station decides when and how often.
using DeviceRunner = std::function<AttemptResult(StationJob& job)>;

struct StationSettings {
  int once = 0;     // end after this many devices (0: until stopped)
  int retries = 0;  // further attempts for an end the retry policy allows
  bool json = false;  // stdout: each record as its JSON line rather than a plain line
  std::chrono::milliseconds retryPause = kRetryPause;  // between attempts at the same device
  // A port that comes back this soon after a finished device left it, with that device's USB
  // serial, is the same device restarting, not a new one. Without a serial every return is new.
  std::chrono::milliseconds restartWindow{10000};
  // The record store's word for the footer ("3 records spooled for ..."); "" when all is well.
  std::function<std::string()> storeStatus = nullptr;
};

class Station {
 public:
  Station(PortWatch& watch, DeviceRunner runner, StationSettings settings, StationTable& table);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Runs until Stop or the --once count; every worker has ended when it returns. The exit status:
  // 130 when stopped, else the worst of the devices' last attempts (0 when all succeeded).
  int Run();
  // Stops taking new devices and sets the stop request of every running attempt (any thread).
  void Stop();

  // Devices finished so far (their last attempt recorded), and of them succeeded.
  int finished() const { return finished_; }
  int succeeded() const { return succeeded_; }

 private:
  struct Worker;
  struct Slot {
    SerialPortInfo port;
    PortIdentity identity;
    bool present = true;
    bool done = false;  // the device's last attempt ended; waiting for it to leave
    std::optional<std::string> usbSerial;
    std::chrono::steady_clock::time_point vanishedAt{};
    std::unique_ptr<Worker> worker;
    std::optional<std::chrono::steady_clock::time_point> retryAt;  // a next attempt is due then
    int nextAttempt = 2;
    AttemptEnd lastEnd = AttemptEnd::kConversationFailed;
    int lastExit = 0;
  };

  void OnAppeared(const SerialPortInfo& port);
  void OnVanished(const SerialPortInfo& port);
  void StartAttempt(Slot& slot, int attempt);
  void Finish(Slot& slot);        // shows the attempt that ended, then retries or finishes
  void FinishDevice(Slot& slot);  // the device's last attempt stands
  void UpdateFooter(bool ended = false);

  PortWatch& watch_;
  DeviceRunner runner_;
  StationSettings settings_;
  StationTable& table_;
  std::map<int, Slot> slots_;
  int started_ = 0;  // devices taken on
  int finished_ = 0;
  int succeeded_ = 0;
  int worstExit_ = 0;
  bool reportFailed_ = false;
  std::atomic<bool> stopping_{false};
  std::mutex workersMutex_;  // the running attempts' stop requests, and the workers' done flags
  std::condition_variable workerDone_;
  std::vector<OperationState*> running_;
};

}  // namespace vid::cli
