// What the station's live view shows, kept apart from how it is shown: every port's state,
// progress, device ID and last outcome, and the day's tally per image as `records --summary` gives
// it (attempts, devices, passed, failed, first-pass yield, failures). Fed by the station's table and its finished attempts; read as JSON by
// any thread, with a version that changes whenever the picture does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/record_read.h"
#include "cli/report.h"
#include "transport/port_list.h"

namespace vid::cli {

// What the station tells those who show it, besides drawing its table.
class StationListener {
 public:
  virtual ~StationListener() = default;
  virtual void OnState(const SerialPortInfo& port, const std::string& state) = 0;
  virtual void OnProgress(int number, int percent) = 0;
  virtual void OnRemoved(int number) = 0;
  virtual void OnAttempt(const ReportRecord& record) = 0;
};

class StationBoard : public StationListener {
 public:
  using Clock = std::chrono::system_clock;
  // station: the name the view shows; today: what "today" is (local midnight to midnight).
  explicit StationBoard(std::string station, std::function<Clock::time_point()> now = Clock::now);

  void OnState(const SerialPortInfo& port, const std::string& state) override;
  void OnProgress(int number, int percent) override;
  void OnRemoved(int number) override;
  void OnAttempt(const ReportRecord& record) override;

  // {"station":…,"time":…,"version":N,"ports":[…],"images":[…]}
  std::string Json() const;
  std::uint64_t version() const;
  // Waits until the version differs from `seen`, `until` passes or Close was called; returns the
  // version then.
  std::uint64_t WaitForChange(std::uint64_t seen, std::chrono::steady_clock::time_point until);
  // Ends every wait at once, and every later one.
  void Close();
  bool closed() const;

 private:
  struct Port {
    std::string name, device, state;
    int percent = -1;
    std::optional<std::string> deviceId, lastOutcome, lastReason;
  };
  void ChangedLocked();

  const std::string station_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Port> ports_;
  std::vector<std::pair<Clock::time_point, RecordRow>> attempts_;  // when each started, its row
  std::uint64_t version_ = 1;
  bool closed_ = false;
};

}  // namespace vid::cli
