// What the port watcher asks of the system: word that the port list may have changed, so that a
// plugged-in device is listed at once instead of at the next poll.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vid::cli {

class PortChangeFeed {
 public:
  enum class Wake {
    kTimeout,      // the time passed with no word
    kChange,       // something changed; a new node may not be usable yet
    kReadyChange,  // a port was added in a state that can be opened now
    kInterrupted,  // Interrupt was called
  };
  virtual ~PortChangeFeed() = default;
  // Waits until word comes, `until` passes or Interrupt is called.
  virtual Wake WaitUntil(std::chrono::steady_clock::time_point until) = 0;
  // Ends the running WaitUntil, or the next one, at once; from any thread.
  virtual void Interrupt() = 0;
};

// A feed of the system's events for the ports folder and the system's serial devices; nullptr
// where the system offers none (the watcher then polls alone).
std::unique_ptr<PortChangeFeed> OpenSystemPortChangeFeed(const std::string& portsFolder);

}  // namespace vid::cli
