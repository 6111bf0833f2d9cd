// The port watcher: a listing at each interval compared with the last.
#include "cli/port_watch.h"

#include <sys/stat.h>

#include <algorithm>

namespace vid::cli {
namespace {

bool Has(const std::vector<PortIdentity>& ids, const PortIdentity& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

PortIdentity IdentityOf(const SerialPortInfo& port) {
  struct stat st {};
  const ino_t inode = stat(port.devicePath.c_str(), &st) == 0 ? st.st_ino : 0;
  return {port.number, port.devicePath, inode};
}

PortWatch::PortWatch(Lister lister, std::chrono::milliseconds interval)
    : lister_(std::move(lister)), interval_(interval) {}

std::vector<SerialPortInfo> PortWatch::Start() {
  reported_ = lister_();
  seenOnce_.clear();
  return reported_;
}

std::vector<PortEvent> PortWatch::Poll() {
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
    if (Has(seenOnce_, now[i])) {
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
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return {};
    }
    std::vector<PortEvent> events = Poll();
    if (!events.empty()) return events;
    std::unique_lock lock(mutex_);
    const auto wakeAt = std::min(deadline, std::chrono::steady_clock::now() + interval_);
    if (wake_.wait_until(lock, wakeAt, [this] { return stopped_ || woken_; })) {
      woken_ = false;
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
  }
}

void PortWatch::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void PortWatch::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

}  // namespace vid::cli
