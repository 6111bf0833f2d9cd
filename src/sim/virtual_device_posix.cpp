// The virtual device's core: the pseudo-terminal, the one serving thread and its wait, pacing at
// the tool's baud rate, the channel faults applied to whole messages on their way out, and the
// port that goes away while the device restarts.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "sim/outgoing_faults.h"
#include "sim/virtual_device.h"
#include "transport/tty_link.h"

namespace vid::sim {
namespace {

// Paced output leaves in slices: small enough that a long message trickles at the wire rate, large
// enough that a reply is one write.
constexpr std::size_t kPaceSlice = 64;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr auto kLongSleep = std::chrono::milliseconds(1);
constexpr auto kWakeEarly = std::chrono::microseconds(250);

// 10 bits a byte: start, 8 data, stop (a pseudo-terminal always runs 8N1).
Clock::duration WireTime(std::size_t bytes, std::uint32_t baud) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10'000'000'000LL / baud));
}

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

struct Pty {
  int master = -1;
  int slave = -1;  // the device's own descriptor of the slave side (see Core::ownSlave_)
  std::string path;
};

void ClosePty(Pty& pty) {
  for (int* fd : {&pty.master, &pty.slave}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// A pseudo-terminal in raw mode, or nullopt with the reason in error.
std::optional<Pty> OpenPty(std::string& error) {
  Pty pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty.master < 0) {
    error = ErrnoText("posix_openpt");
    return std::nullopt;
  }
  char name[128];
  if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
      ptsname_r(pty.master, name, sizeof name) != 0) {
    error = ErrnoText("pseudo-terminal set-up");
    ClosePty(pty);
    return std::nullopt;
  }
  pty.path = name;
  pty.slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio{};
  if (pty.slave < 0 || tcgetattr(pty.slave, &tio) != 0) {
    error = ErrnoText("opening the slave side");
    ClosePty(pty);
    return std::nullopt;
  }
  // Raw from the start, so nothing the tool sends is echoed or edited before it sets its own mode.
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tcsetattr(pty.slave, TCSANOW, &tio);
  return pty;
}

// The target of a symbolic link, "" when path is none.
std::string LinkTarget(const std::string& path) {
  char target[256];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

class VirtualDevice::Core final : public Host {
 public:
  explicit Core(DeviceOptions options)
      : options_(std::move(options)), hangUpAfter_(HangUpAfterBytes(options_.faults)) {}
  ~Core() { Stop(); }

  bool Start();
  void Stop();
  int LinkAs(const std::string& folder, int firstNumber);

  DeviceStats stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
  }
  std::string slavePath() const {
    std::lock_guard lock(mutex_);
    return slavePath_;
  }
  std::string linkPath() const {
    std::lock_guard lock(mutex_);
    return linkPath_;
  }
  bool WaitFor(const std::function<bool(const DeviceStats&)>& predicate,
               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(stats_); });
  }

  // Host
  const DeviceOptions& options() const override { return options_; }
  void Send(std::span<const std::uint8_t> message) override;
  bool LoseIncoming() override;
  StatsEdit EditStats() override { return StatsEdit(mutex_, changed_, stats_); }
  void SwitchTo(std::unique_ptr<Personality> next) override { next_ = std::move(next); }
  void Restarting(Restart why) override;
  void Log(std::string_view line) override {
    if (options_.log) options_.log(line);
  }

  std::string error_;  // written by the controlling thread only

 private:
  struct Arrival {
    std::vector<std::uint8_t> bytes;
    TimePoint due;  // when its last byte has crossed the paced line
  };
  struct Departure {
    std::vector<std::uint8_t> bytes;
    std::size_t written = 0;
    TimePoint due;  // not before: the turnaround, a delay fault, or its paced wire time
    bool endsMessage = true;
    std::uint64_t message = 0;  // its number, for the log
    // The stall fault: once the message has gone out whole, read nothing for this long.
    std::optional<std::chrono::milliseconds> stallAfter;
  };

  void Serve();
  void ReadAvailable();
  void Received(const std::uint8_t* bytes, std::size_t count);
  void Deliver(std::span<const std::uint8_t> bytes, TimePoint at);
  void TakeOverIfAsked(TimePoint now);
  void WriteDue(TimePoint now);
  void HangUp();
  void Stall(std::uint64_t message, std::chrono::milliseconds ms);
  void LosePort(TimePoint now);
  void RestorePort();
  // With mutex_ held. RemoveLinkLocked unlinks our own link and forgets it; RelinkLocked points
  // it at slavePath_ again (replacing it atomically while it still names previousTarget) and
  // forgets it when its name has been taken meanwhile.
  void RemoveLinkLocked();
  bool RelinkLocked(const std::string& previousTarget);

  const DeviceOptions options_;
  std::optional<std::uint32_t> hangUpAfter_;

  int master_ = -1;
  // The device keeps a descriptor of its own slave side open for its whole life. While no process
  // has the slave open the master reads EIO and polls POLLHUP at once, which would leave the
  // serving thread either failing or spinning between the tool's close and its reopen; and the
  // termios the tool set (its baud rate, which the device checks and paces by) would not survive
  // that gap. Bytes written meanwhile wait in the slave's input, which the tool discards on open.
  int ownSlave_ = -1;
  int wake_ = -1;  // eventfd: Stop() interrupts the wait
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  DeviceStats stats_;
  // Under mutex_ too: the serving thread changes them when the port goes away and comes back.
  std::string slavePath_;
  std::string linkPath_;

  // Serving thread only (the first personality is made before the thread starts).
  std::unique_ptr<Personality> personality_;
  std::unique_ptr<Personality> next_;
  std::deque<Arrival> arrivals_;
  std::deque<Departure> departures_;
  TimePoint receiveLineFree_{};
  TimePoint sendLineFree_{};
  TimePoint now_{};  // the time of the personality call under way
  std::uint32_t baud_ = 0;
  std::uint64_t messagesOut_ = 0;
  std::uint64_t messagesIn_ = 0;
  std::uint64_t bytesOut_ = 0;
  bool writeBlocked_ = false;
  bool hungUp_ = false;
  TimePoint masterQuietUntil_{};
  TimePoint readPausedUntil_{};  // kStallReading
  bool lossPending_ = false;     // a restart asked for the port to go away
  bool portGone_ = false;
  std::optional<TimePoint> portBackAt_;
  std::vector<std::uint8_t> readBuffer_ = std::vector<std::uint8_t>(kReadChunk);
};

bool VirtualDevice::Core::Start() {
  if (thread_.joinable() || master_ >= 0 || hungUp_) return false;
  const auto pty = OpenPty(error_);
  if (!pty) return false;
  master_ = pty->master;
  ownSlave_ = pty->slave;
  {
    std::lock_guard lock(mutex_);
    slavePath_ = pty->path;
  }
  lossPending_ = false;
  portGone_ = false;
  portBackAt_.reset();
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    error_ = ErrnoText("eventfd");
    Stop();
    return false;
  }

  baud_ = ReadTermiosBaud(master_).value_or(0);
  personality_ = MakePersonality(options_.personality, options_);
  {
    auto stats = EditStats();
    stats->runningMode = options_.runningMode;
    stats->personality = personality_->name();
    stats->baud = baud_;
  }
  stopping_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void VirtualDevice::Core::Stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
  }
  {
    std::lock_guard lock(mutex_);
    RemoveLinkLocked();
  }
  for (int* fd : {&master_, &ownSlave_, &wake_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

int VirtualDevice::Core::LinkAs(const std::string& folder, int firstNumber) {
  // Held throughout: the serving thread moves the link when the port comes back.
  std::lock_guard lock(mutex_);
  if (!thread_.joinable() || slavePath_.empty() || stats_.hungUp) {
    error_ = stats_.portGone ? "the device's port is gone" : "the device is not running";
    return 0;
  }
  RemoveLinkLocked();
  for (int n = std::max(firstNumber, 0); n >= 0 && n < std::max(firstNumber, 0) + 100000; ++n) {
    const std::string path = folder + "/COM" + std::to_string(n);
    // symlink() is atomic: of two devices racing for a name one gets EEXIST and moves on.
    if (symlink(slavePath_.c_str(), path.c_str()) == 0) {
      linkPath_ = path;
      return n;
    }
    if (errno != EEXIST) {
      error_ = ErrnoText(("linking " + path).c_str());
      return 0;
    }
  }
  error_ = "no free COM number in " + folder;
  return 0;
}

void VirtualDevice::Core::RemoveLinkLocked() {
  if (linkPath_.empty()) return;
  // Only our own link: never a name that someone else has taken since.
  if (!slavePath_.empty() && LinkTarget(linkPath_) == slavePath_) unlink(linkPath_.c_str());
  linkPath_.clear();
}

bool VirtualDevice::Core::RelinkLocked(const std::string& previousTarget) {
  if (linkPath_.empty()) return true;
  if (!previousTarget.empty() && LinkTarget(linkPath_) == previousTarget) {
    // rename() replaces the link in one step: a tool resolving the name meets the old port or
    // the new one, never none. The temporary name is one the port listing does not read.
    const auto slash = linkPath_.rfind('/');
    const std::string temporary =
        linkPath_.substr(0, slash + 1) + ".relink-" + linkPath_.substr(slash + 1);
    unlink(temporary.c_str());
    if (symlink(slavePath_.c_str(), temporary.c_str()) == 0 &&
        rename(temporary.c_str(), linkPath_.c_str()) == 0) {
      return true;
    }
    unlink(temporary.c_str());
  } else if (symlink(slavePath_.c_str(), linkPath_.c_str()) == 0) {
    return true;
  }
  linkPath_.clear();
  return false;
}

void VirtualDevice::Core::Serve() {
  // Wake-ups at paced times are tens of microseconds apart at high rates; the default slack of
  // 50 us would show in every exchange.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  now_ = Clock::now();
  personality_->OnStart(now_, *this);
  TakeOverIfAsked(now_);

  while (!stopping_) {
    const TimePoint now = Clock::now();
    if (lossPending_) LosePort(now);
    if (portBackAt_ && *portBackAt_ <= now) RestorePort();
    while (!lossPending_ && !arrivals_.empty() && arrivals_.front().due <= now) {
      Arrival arrival = std::move(arrivals_.front());
      arrivals_.pop_front();
      Deliver(arrival.bytes, arrival.due);
    }
    for (auto timer = personality_->NextTimer(); timer && *timer <= now;
         timer = personality_->NextTimer()) {
      now_ = now;
      personality_->OnTimer(now, *this);
      TakeOverIfAsked(now);
    }
    if (lossPending_) LosePort(now);
    WriteDue(now);

    std::optional<TimePoint> wakeAt;
    auto earliest = [&wakeAt](TimePoint t) { wakeAt = wakeAt ? std::min(*wakeAt, t) : t; };
    if (!arrivals_.empty()) earliest(arrivals_.front().due);
    if (const auto timer = personality_->NextTimer()) earliest(*timer);
    if (!departures_.empty() && !writeBlocked_) earliest(departures_.front().due);
    if (portBackAt_) earliest(*portBackAt_);

    std::array<pollfd, 2> fds{pollfd{wake_, POLLIN, 0}, pollfd{-1, 0, 0}};
    const bool readPaused = now < readPausedUntil_;
    if (!hungUp_ && master_ >= 0) {
      if (now < masterQuietUntil_) {
        earliest(masterQuietUntil_);
      } else {
        if (readPaused) earliest(readPausedUntil_);
        const short events = static_cast<short>((readPaused ? 0 : POLLIN) |
                                                (writeBlocked_ ? POLLOUT : 0));
        if (events != 0) fds[1] = pollfd{master_, events, 0};
      }
    }
    timespec timeout{};
    if (wakeAt) {
      auto left = std::max(*wakeAt - Clock::now(), Clock::duration::zero());
      // Long sleeps wake late on a virtual machine (~150 us measured, against ~10-30 us for short
      // ones): end a long one early and sleep the short rest in the next turn of the loop.
      if (left > kLongSleep) left -= kWakeEarly;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    const int ready = ppoll(fds.data(), fds.size(), wakeAt ? &timeout : nullptr, nullptr);
    if (ready < 0) continue;  // EINTR
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!read(wake_, &count, sizeof count);
    }
    if (fds[1].fd >= 0 && fds[1].revents != 0) {
      if ((fds[1].revents & POLLOUT) != 0) writeBlocked_ = false;
      if (!readPaused && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadAvailable();
    }
  }
}

void VirtualDevice::Core::ReadAvailable() {
  for (;;) {
    const ssize_t n = read(master_, readBuffer_.data(), readBuffer_.size());
    if (n > 0) {
      Received(readBuffer_.data(), static_cast<std::size_t>(n));
      // After a restart that takes the port away, what is still unread goes with it.
      if (lossPending_ || static_cast<std::size_t>(n) < readBuffer_.size()) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // EIO or end of file: no slave descriptor open. Our own keeps one open, so this should not
    // happen; if it does, wait a little instead of spinning on a master that polls ready.
    masterQuietUntil_ = Clock::now() + std::chrono::milliseconds(10);
    return;
  }
}

void VirtualDevice::Core::Received(const std::uint8_t* bytes, std::size_t count) {
  const TimePoint now = Clock::now();
  // The rate is read for every chunk: the tool may reopen the port at another rate at any time.
  baud_ = ReadTermiosBaud(master_).value_or(0);
  const std::uint32_t expected = personality_->ExpectedBaud();
  const bool refused = expected != 0 && baud_ != expected;
  {
    auto stats = EditStats();
    stats->bytesIn += count;
    stats->baud = baud_;
    if (refused) stats->bytesRefused += count;
  }
  if (refused) return;  // at the wrong rate the device would see only noise
  if (options_.pace && baud_ != 0) {
    const TimePoint due = std::max(now, receiveLineFree_) + WireTime(count, baud_);
    receiveLineFree_ = due;
    arrivals_.push_back({std::vector<std::uint8_t>(bytes, bytes + count), due});
    return;
  }
  Deliver({bytes, count}, now);
}

void VirtualDevice::Core::Deliver(std::span<const std::uint8_t> bytes, TimePoint at) {
  if (hungUp_) return;
  now_ = at;
  personality_->OnBytes(bytes, at, *this);
  TakeOverIfAsked(at);
}

void VirtualDevice::Core::TakeOverIfAsked(TimePoint now) {
  while (next_ && !hungUp_) {
    personality_ = std::move(next_);
    {
      auto stats = EditStats();
      stats->personality = personality_->name();
      stats->personalitySwitches++;
    }
    Log(std::string("personality: ") + personality_->name() + " takes the line");
    now_ = now;
    personality_->OnStart(now, *this);
  }
}

bool VirtualDevice::Core::LoseIncoming() {
  const std::uint64_t index = ++messagesIn_;
  return std::any_of(options_.faults.begin(), options_.faults.end(), [index](const Fault& f) {
    return f.kind == FaultKind::kIgnoreCommand && f.Covers(index);
  });
}

void VirtualDevice::Core::Send(std::span<const std::uint8_t> message) {
  if (hungUp_ || message.empty()) return;
  if (portGone_) {
    Log("port gone: a message of " + std::to_string(message.size()) + " bytes not sent");
    return;
  }
  const std::uint64_t index = ++messagesOut_;
  OutgoingPlan plan = PlanOutgoing(message, index, options_.faults,
                                   std::chrono::microseconds(options_.turnaroundUs));
  for (const std::string& note : plan.notes) Log(note);
  if (plan.dropped) {
    EditStats()->repliesDropped++;
    return;
  }
  TimePoint release = now_;
  for (OutgoingPiece& piece : plan.pieces) {
    release += piece.wait;
    const auto stall = piece.endsMessage ? plan.stallAfter : std::nullopt;
    if (!options_.pace || baud_ == 0) {
      departures_.push_back({std::move(piece.bytes), 0, release, piece.endsMessage, index, stall});
      continue;
    }
    // Each slice leaves when its last byte would have crossed the line: the tool never has a byte
    // earlier than a real wire at this rate would bring it. A split's gap runs on top of that.
    TimePoint at = std::max(release, sendLineFree_);
    const std::vector<std::uint8_t>& bytes = piece.bytes;
    for (std::size_t begin = 0; begin < bytes.size(); begin += kPaceSlice) {
      const std::size_t end = std::min(bytes.size(), begin + kPaceSlice);
      const bool last = piece.endsMessage && end == bytes.size();
      at += WireTime(end - begin, baud_);
      departures_.push_back(
          {std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(end)),
           0, at, last, index, last ? stall : std::nullopt});
    }
    sendLineFree_ = at;
    release = std::max(release, at);
  }
}

void VirtualDevice::Core::WriteDue(TimePoint now) {
  while (!hungUp_ && master_ >= 0 && !writeBlocked_ && !departures_.empty() &&
         departures_.front().due <= now) {
    Departure& out = departures_.front();
    std::size_t count = out.bytes.size() - out.written;
    if (hangUpAfter_) {
      const std::uint64_t room = *hangUpAfter_ > bytesOut_ ? *hangUpAfter_ - bytesOut_ : 0;
      if (room == 0) {
        HangUp();
        return;
      }
      count = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
    }
    ssize_t n = 0;
    {
      // Counted under the same lock as the write: once the tool has the bytes, every stats()
      // snapshot includes them.
      auto stats = EditStats();
      n = write(master_, out.bytes.data() + out.written, count);
      if (n > 0) {
        out.written += static_cast<std::size_t>(n);
        stats->bytesOut += static_cast<std::uint64_t>(n);
        if (out.written == out.bytes.size() && out.endsMessage) stats->repliesSent++;
      }
    }
    if (n > 0) {
      bytesOut_ += static_cast<std::uint64_t>(n);
      if (out.written == out.bytes.size()) {
        if (out.stallAfter) Stall(out.message, *out.stallAfter);
        departures_.pop_front();
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The slave's input is full (nobody reads it): wait for room.
      writeBlocked_ = true;
      return;
    }
    Log(ErrnoText("write"));
    departures_.pop_front();
  }
}

void VirtualDevice::Core::HangUp() {
  // Closing the master hangs the slave up: the tool's reads return at once, its writes fail.
  {
    auto stats = EditStats();
    close(master_);
    close(ownSlave_);
    stats->hungUp = true;
  }
  master_ = -1;
  ownSlave_ = -1;
  hungUp_ = true;
  arrivals_.clear();
  departures_.clear();
  Log("fault: hung up after " + std::to_string(bytesOut_) + " bytes sent");
}

void VirtualDevice::Core::Stall(std::uint64_t message, std::chrono::milliseconds ms) {
  readPausedUntil_ = std::max(readPausedUntil_, Clock::now() + ms);
  Log("fault: reading nothing for " + std::to_string(ms.count()) + " ms after message #" +
      std::to_string(message));
}

void VirtualDevice::Core::Restarting(Restart why) {
  const PortLoss& loss = options_.portLoss;
  if ((why == Restart::kSoftwareReset && loss.onReset) ||
      (why == Restart::kPullLoader && loss.onPullLoader)) {
    lossPending_ = true;
  }
}

void VirtualDevice::Core::LosePort(TimePoint now) {
  lossPending_ = false;
  if (portGone_ || hungUp_ || master_ < 0) return;
  const std::optional<std::uint32_t> backAfterMs = options_.portLoss.backAfterMs;
  std::optional<Pty> fresh;
  std::string why;
  if (backAfterMs == 0u) fresh = OpenPty(why);
  std::string old, link;
  bool linked = true;
  {
    auto stats = EditStats();
    old = slavePath_;
    if (fresh) {
      // The new port first, so that the name always leads to a port.
      slavePath_ = fresh->path;
      linked = RelinkLocked(old);
    } else {
      // The link goes too: left dangling, it would lead to whichever pseudo-terminal the system
      // numbers like the old one next.
      if (!linkPath_.empty() && LinkTarget(linkPath_) == old) unlink(linkPath_.c_str());
      slavePath_.clear();
    }
    link = linkPath_;
    // Closing the master hangs the tool's descriptor up, as unplugging the adapter would.
    close(master_);
    close(ownSlave_);
    stats->portLosses++;
    stats->portGone = !fresh;
  }
  master_ = fresh ? fresh->master : -1;
  ownSlave_ = fresh ? fresh->slave : -1;
  portGone_ = !fresh;
  portBackAt_.reset();
  if (!fresh && backAfterMs && *backAfterMs != 0) {
    portBackAt_ = now + std::chrono::milliseconds(*backAfterMs);
  }
  arrivals_.clear();
  departures_.clear();
  writeBlocked_ = false;
  receiveLineFree_ = sendLineFree_ = TimePoint{};
  readPausedUntil_ = masterQuietUntil_ = TimePoint{};
  if (fresh) baud_ = ReadTermiosBaud(master_).value_or(0);

  if (!why.empty()) Log("port loss: no new pseudo-terminal (" + why + ")");
  if (!linked) Log("port loss: the link's name was taken meanwhile; unlinked");
  if (fresh) {
    Log("port lost: " + old + " closed, " + fresh->path + (link.empty() ? "" : " as " + link) +
        " in its place");
  } else {
    Log("port lost: " + old + " closed, " +
        (portBackAt_ ? "back in " + std::to_string(*backAfterMs) + " ms" : "never back"));
  }
}

void VirtualDevice::Core::RestorePort() {
  portBackAt_.reset();
  std::string why;
  const auto fresh = OpenPty(why);
  if (!fresh) {
    Log("port loss: no new pseudo-terminal (" + why + "); the port stays gone");
    return;
  }
  std::string link;
  bool linked = true;
  {
    auto stats = EditStats();
    slavePath_ = fresh->path;
    linked = RelinkLocked({});
    link = linkPath_;
    stats->portGone = false;
  }
  master_ = fresh->master;
  ownSlave_ = fresh->slave;
  portGone_ = false;
  baud_ = ReadTermiosBaud(master_).value_or(0);
  if (!linked) Log("port loss: the link's name was taken meanwhile; unlinked");
  Log("port back: " + fresh->path + (link.empty() ? "" : " as " + link));
}

VirtualDevice::VirtualDevice(DeviceOptions options)
    : core_(std::make_unique<Core>(std::move(options))) {}

VirtualDevice::~VirtualDevice() = default;

bool VirtualDevice::Start() {
  return core_->Start();
}
void VirtualDevice::Stop() {
  core_->Stop();
}
std::string VirtualDevice::slavePath() const {
  return core_->slavePath();
}
int VirtualDevice::LinkAs(const std::string& folder, int firstNumber) {
  return core_->LinkAs(folder, firstNumber);
}
std::string VirtualDevice::linkPath() const {
  return core_->linkPath();
}
DeviceStats VirtualDevice::stats() const {
  return core_->stats();
}
bool VirtualDevice::WaitFor(const std::function<bool(const DeviceStats&)>& predicate,
                            std::chrono::milliseconds timeout) const {
  return core_->WaitFor(predicate, timeout);
}
const std::string& VirtualDevice::error() const {
  return core_->error_;
}

}  // namespace vid::sim
