// The port watcher: a listing whenever the feed speaks and at each interval, compared with the last.
#include "cli/port_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>

namespace vid::cli {
namespace {

bool Has(const std::vector<PortIdentity>& ids, const PortIdentity& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The feed of a system that tells nothing: only the time passes, or a wake from another thread.
class SilentFeed final : public PortChangeFeed {
 public:
  Wake WaitUntil(std::chrono::steady_clock::time_point until) override {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_until(lock, until, [this] { return interrupted_; })) return Wake::kTimeout;
    interrupted_ = false;
    return Wake::kInterrupted;
  }
  void Interrupt() override {
    {
      std::lock_guard lock(mutex_);
      interrupted_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool interrupted_ = false;
};

}  // namespace

PortIdentity IdentityOf(const SerialPortInfo& port) {
  struct stat st {};
  const ino_t inode = stat(port.devicePath.c_str(), &st) == 0 ? st.st_ino : 0;
  return {port.number, port.devicePath, inode};
}

PortWatch::PortWatch(Lister lister, std::chrono::milliseconds interval,
                     std::unique_ptr<PortChangeFeed> feed)
    : lister_(std::move(lister)),
      interval_(interval),
      feed_(feed ? std::move(feed) : std::make_unique<SilentFeed>()) {}

std::unique_ptr<PortWatch> PortWatch::ForSystem() {
  return std::make_unique<PortWatch>(EnumerateSerialPorts, kDefaultInterval,
                                     OpenSystemPortChangeFeed(SerialPortFolder()));
}

std::vector<SerialPortInfo> PortWatch::Start() {
  reported_ = lister_();
  seenOnce_.clear();
  return reported_;
}

std::vector<PortEvent> PortWatch::Poll(bool trustNew) {
  const std::vector<SerialPortInfo> listing = lister_();
  std::vector<PortIdentity> now;
  now.reserve(listing.size());
  for (const SerialPortInfo& port : listing) now.push_back(IdentityOf(port));

  std::vector<PortEvent> events;
  std::vector<SerialPortInfo> kept;
  std::vector<PortIdentity> reportedIds;
  for (SerialPortInfo& port : reported_) {
    const PortIdentity id = IdentityOf(port);
    if (Has(now, id)) {
      reportedIds.push_back(id);
      kept.push_back(std::move(port));
    } else {
      events.push_back({PortEvent::Kind::kVanished, std::move(port)});
    }
  }
  reported_ = std::move(kept);

  std::vector<PortIdentity> seenOnce;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (Has(reportedIds, now[i])) continue;
    if (trustNew || Has(seenOnce_, now[i])) {
      events.push_back({PortEvent::Kind::kAppeared, listing[i]});
      reported_.push_back(listing[i]);
    } else {
      seenOnce.push_back(now[i]);
    }
  }
  seenOnce_ = std::move(seenOnce);
  std::sort(reported_.begin(), reported_.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.number < b.number; });
  std::stable_sort(events.begin(), events.end(), [](const PortEvent& a, const PortEvent& b) {
    if (a.kind != b.kind) return a.kind == PortEvent::Kind::kVanished;
    return a.port.number < b.port.number;
  });
  return events;
}

std::vector<PortEvent> PortWatch::Next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool trustNew = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return {};
    }
    std::vector<PortEvent> events = Poll(trustNew);
    if (!events.empty()) return events;
    const auto wakeAt = std::min(deadline, std::chrono::steady_clock::now() + interval_);
    const PortChangeFeed::Wake wake = feed_->WaitUntil(wakeAt);
    if (wake == PortChangeFeed::Wake::kInterrupted) {
      std::lock_guard lock(mutex_);
      if (stopped_ || woken_) {
        woken_ = false;
        return {};
      }
    }
    trustNew = wake == PortChangeFeed::Wake::kReadyChange;
    // At the deadline only ready word earns one more listing: a stream of other changes must not
    // hold the caller past its time.
    if (std::chrono::steady_clock::now() >= deadline) {
      return trustNew ? Poll(true) : std::vector<PortEvent>{};
    }
  }
}

void PortWatch::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  feed_->Interrupt();
}

void PortWatch::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  feed_->Interrupt();
}

}  // namespace vid::cli
