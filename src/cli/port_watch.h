// Watches the port list for ports that appear and vanish (station mode): every source the port list
// has counts, the COM<n> links of the ports folder included. The list is listed again as soon as
// the system's feed says something changed, and at a short interval in any case (the fallback for
// what no feed reports). A port the feed reported ready is taken at once; one found only by a
// listing is taken once two listings in a row have it, so that a device node is not opened in the
// moment between its creation and its permissions.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cli/port_watch_os.h"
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

  // Without a feed the watcher polls alone.
  explicit PortWatch(Lister lister = EnumerateSerialPorts,
                     std::chrono::milliseconds interval = kDefaultInterval,
                     std::unique_ptr<PortChangeFeed> feed = nullptr);
  // The system's port list with the system's feed for the ports folder and the serial devices.
  static std::unique_ptr<PortWatch> ForSystem();

  // Lists the ports once and takes them as the starting point: ports already there are not
  // reported as appeared (they may be the machine's own serial ports). Returns them.
  std::vector<SerialPortInfo> Start();

  // Lists until something changed, timeout passed or Stop was called; returns the changes since
  // the last call, vanished before appeared, each in ascending number.
  std::vector<PortEvent> Next(std::chrono::milliseconds timeout);

  // Ends a running or later Next at once (from any thread).
  void Stop();
  // Ends the running Next (or the next one) early, once, with what it has (from any thread).
  void Wake();

 private:
  std::vector<PortEvent> Poll(bool trustNew);

  Lister lister_;
  std::chrono::milliseconds interval_;
  std::vector<SerialPortInfo> reported_;  // present as far as the caller knows
  std::vector<PortIdentity> seenOnce_;    // in the last listing, not yet reported
  std::unique_ptr<PortChangeFeed> feed_;
  std::mutex mutex_;
  bool stopped_ = false;
  bool woken_ = false;
};

}  // namespace vid::cli
