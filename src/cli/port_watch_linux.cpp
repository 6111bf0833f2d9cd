// Linux: inotify on the ports folder and udev's monitor for tty devices. A COM<n> link can be opened
// the moment it exists (its target is a tty already in use by its device), and udev speaks of a new
// node only after its rules ran, so the node has its final owner and mode: both are ready word.
// The kernel's own node creation is not watched (it comes before the rules): the poll sees those.
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "cli/port_watch_os.h"

namespace vid::cli {
namespace {

class LinuxPortChangeFeed final : public PortChangeFeed {
 public:
  LinuxPortChangeFeed(int wake, int inotify, udev* context, udev_monitor* monitor)
      : wake_(wake), inotify_(inotify), udev_(context), monitor_(monitor) {}
  ~LinuxPortChangeFeed() override {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
    if (inotify_ >= 0) close(inotify_);
    close(wake_);
  }
  LinuxPortChangeFeed(const LinuxPortChangeFeed&) = delete;
  LinuxPortChangeFeed& operator=(const LinuxPortChangeFeed&) = delete;

  Wake WaitUntil(std::chrono::steady_clock::time_point until) override {
    for (;;) {
      pollfd fds[3] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}, {-1, POLLIN, 0}};
      if (monitor_ != nullptr) fds[2].fd = udev_monitor_get_fd(monitor_);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      const int ready = poll(fds, 3, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        // Cannot wait on the feed: wait out the time, the poll of the list still runs.
        std::this_thread::sleep_until(until);
        return Wake::kTimeout;
      }
      if (ready == 0) return Wake::kTimeout;
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        if (read(wake_, &count, sizeof count) < 0) {
          // Nothing to do: the counter is read again by the next wait.
        }
        return Wake::kInterrupted;
      }
      Wake wake = Wake::kTimeout;
      if ((fds[1].revents & POLLIN) != 0) wake = Strongest(wake, DrainFolder());
      if ((fds[2].revents & POLLIN) != 0) wake = Strongest(wake, DrainUdev());
      if (wake != Wake::kTimeout) return wake;
    }
  }

  void Interrupt() override {
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // The counter is full only after 2^64 - 1 wakes: a wake is pending either way.
    }
  }

 private:
  static Wake Strongest(Wake a, Wake b) {
    return (a == Wake::kReadyChange || b == Wake::kReadyChange) ? Wake::kReadyChange
           : (a == Wake::kChange || b == Wake::kChange)          ? Wake::kChange
                                                                  : Wake::kTimeout;
  }

  Wake DrainFolder() {
    alignas(inotify_event) char buffer[4096];
    Wake wake = Wake::kTimeout;
    for (;;) {
      const ssize_t got = read(inotify_, buffer, sizeof buffer);
      if (got <= 0) return wake;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const bool added = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        const bool link = event->len > 0 && std::strncmp(event->name, "COM", 3) == 0;
        wake = Strongest(wake, added && link ? Wake::kReadyChange : Wake::kChange);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  Wake DrainUdev() {
    Wake wake = Wake::kTimeout;
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(device);
      const bool added = action != nullptr && std::strcmp(action, "add") == 0;
      wake = Strongest(wake, added ? Wake::kReadyChange : Wake::kChange);
      udev_device_unref(device);
    }
    return wake;
  }

  int wake_;
  int inotify_;
  udev* udev_;
  udev_monitor* monitor_;
};

// udev's monitor for tty devices, or nullptr where netlink is closed to this process (containers).
udev_monitor* OpenTtyMonitor(udev* context) {
  if (context == nullptr) return nullptr;
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  if (monitor == nullptr) return nullptr;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    udev_monitor_unref(monitor);
    return nullptr;
  }
  const int fd = udev_monitor_get_fd(monitor);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return monitor;
}

}  // namespace

std::unique_ptr<PortChangeFeed> OpenSystemPortChangeFeed(const std::string& portsFolder) {
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return nullptr;
  int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify >= 0 && (portsFolder.empty() ||
                       inotify_add_watch(inotify, portsFolder.c_str(),
                                         IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                             IN_ATTRIB | IN_ONLYDIR) < 0)) {
    // No folder to watch (yet): its links are seen by the poll.
    close(inotify);
    inotify = -1;
  }
  udev* context = udev_new();
  udev_monitor* monitor = OpenTtyMonitor(context);
  if (monitor == nullptr && context != nullptr) {
    udev_unref(context);
    context = nullptr;
  }
  if (inotify < 0 && monitor == nullptr) {
    close(wake);
    return nullptr;
  }
  return std::make_unique<LinuxPortChangeFeed>(wake, inotify, context, monitor);
}

}  // namespace vid::cli
