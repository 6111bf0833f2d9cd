// Watches the port list for ports that appear and vanish (station mode): every source the port list
// has counts, the COM<n> links of the ports folder included. The list is polled at a short interval;
// a port is reported as appeared once two listings in a row have it, so that a device node is not
// opened in the moment between its creation and its permissions.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "transport/port_list.h"

namespace vid::cli {

struct PortEvent {
  enum class Kind { kAppeared, kVanished };
  Kind kind = Kind::kAppeared;
  SerialPortInfo port;
};

// What tells one plug-in from the next under the same number: the path it opens and that node's
// inode (a re-created device node, a re-linked COM<n>, is a new one).
struct PortIdentity {
  int number = 0;
  std::string devicePath;
  ino_t inode = 0;
  bool operator==(const PortIdentity&) const = default;
};
PortIdentity IdentityOf(const SerialPortInfo& port);

class PortWatch {
 public:
  using Lister = std::function<std::vector<SerialPortInfo>()>;
  static constexpr std::chrono::milliseconds kDefaultInterval{200};

  explicit PortWatch(Lister lister = EnumerateSerialPorts,
                     std::chrono::milliseconds interval = kDefaultInterval);

  // Lists the ports once and takes them as the starting point: ports already there are not
  // reported as appeared (they may be the machine's own serial ports). Returns them.
  std::vector<SerialPortInfo> Start();

  // Polls until something changed, timeout passed or Stop was called; returns the changes since
  // the last call, vanished before appeared, each in ascending number.
  std::vector<PortEvent> Next(std::chrono::milliseconds timeout);

  // Ends a running or later Next at once (from any thread).
  void Stop();
  // Ends the running Next (or the next one) early, once, with what it has (from any thread).
  void Wake();

 private:
  std::vector<PortEvent> Poll();

  Lister lister_;
  std::chrono::milliseconds interval_;
  std::vector<SerialPortInfo> reported_;  // present as far as the caller knows
  std::vector<PortIdentity> seenOnce_;    // in the last listing, not yet reported
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool woken_ = false;
};

}  // namespace vid::cli
