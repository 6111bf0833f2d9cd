// Shared pieces of the benchmark: clocks, the CPU time of a thread or a child, repeated samples,
// images on disk, and an event sink that only keeps the times of the progress events.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/operation.h"

namespace vid::bench {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);
double Seconds(Clock::duration d);

// User and system CPU time in seconds.
struct CpuTime {
  double user = 0;
  double system = 0;
  double total() const { return user + system; }
};
CpuTime ThreadCpu();  // of the calling thread
CpuTime CpuOf(const rusage& usage);
CpuTime operator-(const CpuTime& a, const CpuTime& b);

// Repeated measurements of one quantity.
struct Samples {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  double Best() const;  // the smallest
  double Median() const;
};

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Pseudo-random image bytes (fixed seed: every run sends the same image) written to path.
std::vector<std::uint8_t> MakeImage(std::size_t size, std::uint32_t seed);
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Keeps what a benchmark needs of an operation's events: the log, the time of every progress value
// (the first to the last is the transfer proper, without open, settle and wrap-up), and the
// worker's CPU time at the first.
class TimingEvents : public IOperationEvents {
 public:
  void AppendLog(const std::u16string& text) override;
  void ScrollLogToEnd() override {}
  void SetControlText(Control, const std::u16string&) override {}
  void SetControlVisible(Control, bool) override {}
  void SetControlEnabled(Control, bool) override {}
  void SetProgressRange(int) override {}
  void SetProgressValue(int value) override;
  void ShowNoteBox(const std::u16string& text) override;
  void ClearPartitionList() override {}
  void AddPartitionItem(const std::u16string&, std::uintptr_t) override {}
  void SelectFirstPartition() override {}

  std::vector<std::string> log;  // log lines and note texts, in order
  std::uint64_t progressEvents = 0;  // values above 0 only
  Clock::time_point firstProgress{}, lastProgress{};
  CpuTime firstCpu;
  std::vector<Clock::time_point> progressTimes;
};

// Runs fn on a new thread with a stack large enough for the operations and waits for it.
void RunOnThread(const std::function<void()>& fn);

}  // namespace vid::bench
