// SIGINT, SIGTERM and SIGHUP as the stop request: the handler only writes to a pipe; a watcher
// thread sets the stop request of every running port.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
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

 private:
  void WatchLoop();

  int pipe_[2] = {-1, -1};
  std::atomic<bool> interrupted_{false};
  std::function<void()> onFirst_;
  std::mutex mutex_;
  std::vector<OperationState*> states_;
  std::thread watcher_;
};

}  // namespace vid::cli
