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
  // signal runs onLast (which must neither block nor wait for a lock another thread may hold),
  // writes the last words, releases every open port and ends the process at once with status 130.
  explicit StopSignals(std::function<void()> onFirst, std::function<void()> onLast = nullptr);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Restores the default handlers and ends the watcher.
  ~StopSignals();

  // From now on a signal sets state's stop request; set at once if one already arrived.
  void Watch(OperationState& state);
  bool interrupted() const { return interrupted_.load(); }
  // Text for stdout that a second signal writes before it ends the process (a port's result line,
  // formatted now: nothing past that signal may allocate or take a lock another thread may hold),
  // if it wins *claim (set by whoever writes the port's result line, so that one line is written).
  void LastWords(std::string text, std::atomic<bool>* claim);

 private:
  struct Words {
    std::string text;
    std::atomic<bool>* claim;
  };
  void WatchLoop();
  // Writes the last words still due; called with mutex_ held, right before the process ends.
  void SayLastWordsLocked() const;

  int pipe_[2] = {-1, -1};
  std::atomic<bool> interrupted_{false};
  std::function<void()> onFirst_;
  std::function<void()> onLast_;
  std::mutex mutex_;
  std::vector<OperationState*> states_;
  std::vector<Words> lastWords_;
  std::thread watcher_;
};

}  // namespace vid::cli
