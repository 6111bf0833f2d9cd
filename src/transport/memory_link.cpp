// The in-memory line: two inboxes, one clock, and the peer's wake-ups run inside the waits.
#include "transport/memory_link.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vid {

struct MemoryLink::Line {
  std::string name;
  // An arbitrary start far from the clock's zero, so that "a time before the start" exists.
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(24);
  MemoryLink* ends[2] = {nullptr, nullptr};
  bool unplugged = false;
};

MemoryLink::Pair MemoryLink::CreatePair(const std::string& name) {
  auto line = std::make_shared<Line>();
  line->name = name;
  Pair pair{std::unique_ptr<MemoryLink>(new MemoryLink(line, 0)),
            std::unique_ptr<MemoryLink>(new MemoryLink(line, 1))};
  line->ends[0] = pair.near.get();
  line->ends[1] = pair.far.get();
  return pair;
}

MemoryLink::MemoryLink(std::shared_ptr<Line> line, int side) : line_(std::move(line)), side_(side) {}

MemoryLink::~MemoryLink() {
  Close();
  line_->ends[side_] = nullptr;
}

MemoryLink* MemoryLink::other() const {
  return line_->ends[1 - side_];
}

namespace {

bool LevelAtOpen(ModemLine mode, bool now) {
  return mode == ModemLine::kKeep ? now : mode == ModemLine::kOn;
}

}  // namespace

LinkError MemoryLink::Open(const std::string& path, std::uint32_t baud,
                           const LinkOptions& options) {
  Close();
  if (openFailure_ != LinkError::kNone) return openFailure_;
  if (path != line_->name || line_->unplugged) return LinkError::kNoSuchPort;
  if (baud == 0) return LinkError::kUnsupportedBaud;
  path_ = path;
  baud_ = baud;
  open_ = true;
  hungUp_ = false;
  options_ = options;
  inbox_.clear();
  SetModemLines(LevelAtOpen(options.dtr, dtr_), LevelAtOpen(options.rts, rts_));
  if (MemoryLink* far = other(); far != nullptr && far->peer_ != nullptr) {
    far->peer_->OnOpen(*far, baud);
  }
  return LinkError::kNone;
}

void MemoryLink::SetModemLines(bool dtr, bool rts) {
  if (dtr == dtr_ && rts == rts_) return;
  dtr_ = dtr;
  rts_ = rts;
  if (MemoryLink* far = other(); far != nullptr && far->peer_ != nullptr) {
    far->peer_->OnModemLines(*far, dtr, rts);
  }
}

void MemoryLink::OpenAsDevice() {
  path_ = line_->name;
  open_ = true;
  hungUp_ = false;
}

void MemoryLink::Close() {
  if (!open_) return;
  open_ = false;
  path_.clear();
  baud_ = 0;
  hungUp_ = false;
  SetModemLines(options_.dtr == ModemLine::kOn ? false : dtr_,
                options_.rts == ModemLine::kOn ? false : rts_);
  if (MemoryLink* far = other(); far != nullptr && far->peer_ != nullptr) far->peer_->OnClose(*far);
}

void MemoryLink::SetPeer(LinkPeer* peer) {
  peer_ = peer;
}

void MemoryLink::Unplug() {
  line_->unplugged = true;
}

void MemoryLink::Replug() {
  line_->unplugged = false;
}

void MemoryLink::Advance(Clock::duration by) {
  if (by > Clock::duration::zero()) line_->now += by;
}

ILink::Clock::time_point MemoryLink::Now() const {
  return line_->now;
}

void MemoryLink::SleepUntil(Clock::time_point t) {
  // The far end keeps its own timers while this end pauses, and the clock runs on to t even when
  // the line is unplugged (the device is still there, only its port went); a pause observes
  // nothing, so it leaves the hang-up state as it was.
  for (;;) {
    MemoryLink* far = other();
    LinkPeer* peer = far != nullptr ? far->peer_ : nullptr;
    const std::optional<Clock::time_point> wake = peer ? peer->NextWake() : std::nullopt;
    if (!wake || *wake > t) break;
    line_->now = std::max(line_->now, *wake);
    peer->OnWake(*far);
    if (peer->NextWake() == wake) line_->now += std::chrono::microseconds(1);
  }
  line_->now = std::max(line_->now, t);
}

template <typename Ready>
void MemoryLink::WaitUntil(Clock::time_point deadline, Ready ready) {
  for (;;) {
    if (ready()) return;
    MemoryLink* far = other();
    if (far == nullptr || line_->unplugged) {
      hungUp_ = true;
      return;
    }
    LinkPeer* peer = far->peer_;
    const std::optional<Clock::time_point> wake = peer ? peer->NextWake() : std::nullopt;
    if (!wake || *wake > deadline) {
      line_->now = std::max(line_->now, deadline);
      return;
    }
    line_->now = std::max(line_->now, *wake);
    peer->OnWake(*far);
    // A peer whose wake-up stays where it was would hold the clock still for ever.
    if (peer->NextWake() == wake && !ready()) line_->now += std::chrono::microseconds(1);
  }
}

int MemoryLink::TakeInput(std::uint8_t* buffer, int capacity) {
  const int n = static_cast<int>(std::min<std::size_t>(inbox_.size(), static_cast<std::size_t>(capacity)));
  std::copy_n(inbox_.begin(), n, buffer);
  inbox_.erase(inbox_.begin(), inbox_.begin() + n);
  return n;
}

int MemoryLink::Read(std::uint8_t* buffer, int count, int timeoutMs) {
  if (!open_ || buffer == nullptr || count <= 0) return 0;
  const auto deadline = line_->now + std::chrono::milliseconds(std::max(timeoutMs, 0));
  int got = 0;
  WaitUntil(deadline, [&] {
    got += TakeInput(buffer + got, count - got);
    return got == count;
  });
  return got;
}

int MemoryLink::ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) {
  if (!open_ || buffer == nullptr || capacity <= 0) return 0;
  const auto deadline = line_->now + std::chrono::milliseconds(std::max(timeoutMs, 0));
  int got = 0;
  WaitUntil(deadline, [&] {
    got = TakeInput(buffer, capacity);
    return got > 0;
  });
  return got;
}

int MemoryLink::Write(const std::uint8_t* buffer, int count, int timeoutMs) {
  if (!open_ || buffer == nullptr || count <= 0) return 0;
  MemoryLink* far = other();
  const Clock::time_point from = far != nullptr ? std::max(line_->now, far->takeFrom_) : line_->now;
  if ((wireSpeed_ && baud_ > 0) || from > line_->now) {
    // Whole bytes only: the count the line carries from the moment the far end reads until the
    // time-out, then the wait for them, or for the whole time-out when not all fit.
    const auto deadline = line_->now + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const bool paced = wireSpeed_ && baud_ > 0;
    const long double bitNs = 1e9L / static_cast<long double>(std::max<std::uint32_t>(baud_, 1));
    long long fits = 0;
    if (from < deadline) {
      const long long spanNs =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - from).count();
      fits =
          paced ? static_cast<long long>(static_cast<long double>(spanNs) / (10 * bitNs)) : count;
    }
    const int carried = static_cast<int>(std::min<long long>(count, fits));
    const auto wire = std::chrono::nanoseconds(
        paced ? static_cast<long long>(std::ceil(10 * bitNs * static_cast<long double>(carried)))
              : 0);
    const auto end = carried == count ? from + wire : deadline;
    const bool hungUp = hungUp_;
    WaitUntil(end, [] { return false; });
    line_->now = std::max(line_->now, end);
    hungUp_ = hungUp;
    count = carried;
    if (count == 0) return 0;
    far = other();
  }
  if (far == nullptr || line_->unplugged) {
    hungUp_ = true;
    return 0;
  }
  // Nobody listening on the far side: the bytes leave and are lost, as on a real line.
  if (!far->open_) return count;
  far->inbox_.insert(far->inbox_.end(), buffer, buffer + count);
  if (far->peer_ != nullptr) far->peer_->OnBytes(*far);
  return count;
}

bool MemoryLink::Drain(int /*timeoutMs*/) {
  return open_;  // written bytes are in the far inbox already
}

void MemoryLink::DiscardInput() {
  inbox_.clear();
}

}  // namespace vid
