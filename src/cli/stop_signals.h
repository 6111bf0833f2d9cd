// SIGINT, SIGTERM and SIGHUP as the stop request: the handler only writes to a pipe; a watcher
// thread sets the stop request of every running port.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/operation.h"

namespace vid::cli {

class StopSignals {
 public:
  // onFirst runs on the watcher thread when the first signal arrives (to tell the user). A second
  // signal releases every open port and ends the process at once with status 130.
  explicit StopSignals(std::function<void()> onFirst);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Restores the default handlers and ends the watcher.
  ~StopSignals();

  // From now on a signal sets state's stop request; set at once if one already arrived.
  void Watch(OperationState& state);
  bool interrupted() const { return interrupted_.load(); }
  // Text for stdout that a second signal writes before it ends the process (a port's result line,
  // formatted now: nothing past that signal may allocate or take a lock another thread may hold),
  // unless *said is true by then (the port's own result came).
  void LastWords(std::string text, const std::atomic<bool>* said);

 private:
  struct Words {
    std::string text;
    const std::atomic<bool>* said;
  };
  void WatchLoop();
  // Writes the last words still due; called with mutex_ held, right before the process ends.
  void SayLastWordsLocked() const;

  int pipe_[2] = {-1, -1};
  std::atomic<bool> interrupted_{false};
  std::function<void()> onFirst_;
  std::mutex mutex_;
  std::vector<OperationState*> states_;
  std::vector<Words> lastWords_;
  std::thread watcher_;
};

}  // namespace vid::cli
