// The link over a POSIX tty: exclusive open, raw mode, and reads and writes bounded by a monotonic
// deadline. Every wait is a poll() with the time left; data moves in whole chunks.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "transport/tty_link.h"

namespace vid {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
}

// Milliseconds left until deadline for poll(), rounded up so that a wait never ends early.
int MsLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30));
}

// Waits for events on fd until deadline. Returns the revents (0 when the time passed).
short PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, MsLeft(deadline));
    if (ready > 0) return p.revents;
    if (ready == 0) {
      if (Clock::now() >= deadline) return 0;
      continue;  // poll's millisecond rounding woke us a little early
    }
    if (errno != EINTR) return POLLERR;
  }
}

LinkError OpenErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return LinkError::kNoSuchPort;
    case EACCES:
    case EPERM:
    case EROFS:
      return LinkError::kPermissionDenied;
    case EBUSY:
      return LinkError::kPortBusy;
    case EMFILE:
    case ENFILE:
      return LinkError::kTooManyOpenFiles;
    default:
      return LinkError::kIoError;
  }
}

// The driver's low-latency flag: on, it hands received bytes up at once instead of batching them
// (a USB adapter's latency timer drops from 16 ms to 1 ms), which a stop-and-wait protocol feels in
// every exchange. Pseudo-terminals and some drivers have no such flag, or refuse to change it; the
// link works either way. nullopt when the driver does not tell.
std::optional<bool> LowLatencyFlag(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return std::nullopt;
  return (serial.flags & ASYNC_LOW_LATENCY) != 0;
}

bool SetLowLatencyFlag(int fd, bool on) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
  serial.flags = on ? serial.flags | ASYNC_LOW_LATENCY : serial.flags & ~ASYNC_LOW_LATENCY;
  return ioctl(fd, TIOCSSERIAL, &serial) == 0 && LowLatencyFlag(fd) == on;
}

// The ttys open now, for ReleaseOpenTtysForExit. A slot holds a token: the descriptor and the
// open's own serial number, since the system hands a released descriptor number out again. It is
// emptied by whoever releases the tty first (Close or the exit path), so that a tty is released
// once and a descriptor that now belongs to someone else is never touched.
struct OpenTty {
  std::atomic<std::uint64_t> token{0};  // 0: empty
  std::atomic<bool> restoreLowLatency{false};
};
constexpr int kOpenTtySlots = 16;  // a process holds one or two; beyond that, no exit release
OpenTty g_openTtys[kOpenTtySlots];
std::atomic<std::uint32_t> g_opens{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the exit path runs in signal context");

std::uint64_t TokenOf(int fd, std::uint32_t serial) {
  return static_cast<std::uint64_t>(serial) << 32 | static_cast<std::uint32_t>(fd);
}

// The slot taken, or -1 when all are in use.
int TakeSlot(std::uint64_t token, bool restoreLowLatency) {
  for (int i = 0; i < kOpenTtySlots; ++i) {
    std::uint64_t empty = 0;
    if (g_openTtys[i].token.compare_exchange_strong(empty, token)) {
      g_openTtys[i].restoreLowLatency.store(restoreLowLatency);
      return i;
    }
  }
  return -1;
}

void Release(int fd, bool restoreLowLatency) {
  if (restoreLowLatency) SetLowLatencyFlag(fd, false);
  // A pseudo-terminal keeps TIOCEXCL after the exclusive descriptor closes; nobody could reopen it.
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
  close(fd);  // no retry on EINTR: the descriptor is released either way
}

// Sets DTR and RTS as options say, and HUPCL. Returns the lines Close must drop itself: the kOn
// ones when a kKeep line has HUPCL off. Errors are ignored: a pty has no modem lines (ENOTTY).
int ApplyModemLines(int fd, const LinkOptions& options) {
  int raise = 0;
  int drop = 0;
  for (const auto& [mode, bit] :
       {std::pair{options.dtr, TIOCM_DTR}, std::pair{options.rts, TIOCM_RTS}}) {
    if (mode == ModemLine::kOn) raise |= bit;
    if (mode == ModemLine::kOff) drop |= bit;
  }
  if (raise != 0) ioctl(fd, TIOCMBIS, &raise);
  if (drop != 0) ioctl(fd, TIOCMBIC, &drop);
  const bool keep = options.dtr == ModemLine::kKeep || options.rts == ModemLine::kKeep;
  SetHangUpOnClose(fd, !keep);
  return keep ? raise : 0;
}

}  // namespace

void ReleaseOpenTtysForExit() noexcept {
  for (OpenTty& slot : g_openTtys) {
    const std::uint64_t token = slot.token.exchange(0);
    if (token != 0) Release(static_cast<int>(token & 0xFFFFFFFFu), slot.restoreLowLatency.load());
  }
}

TtyLink::~TtyLink() {
  Close();
}

LinkError TtyLink::Open(const std::string& path, std::uint32_t baud, const LinkOptions& options) {
  Close();
  if (baud == 0) return LinkError::kUnsupportedBaud;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenErrorFromErrno(errno);

  auto fail = [fd](LinkError error) {
    ioctl(fd, TIOCNXCL);
    close(fd);  // also drops the lock
    return error;
  };
  if (!isatty(fd)) return fail(LinkError::kNotATerminal);
  // TIOCEXCL does not stop root and a second descriptor of this process; the lock stops both.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);  // the holder's TIOCEXCL must stay, so no TIOCNXCL here
    return LinkError::kPortBusy;
  }
  if (ioctl(fd, TIOCEXCL) != 0) return fail(LinkError::kIoError);
  if (!ConfigureRawTermios(fd, baud)) return fail(LinkError::kUnsupportedBaud);
  // Set for as long as we hold the port; Close leaves it as it was found.
  const std::optional<bool> lowLatency = LowLatencyFlag(fd);
  restoreLowLatency_ = lowLatency == false && SetLowLatencyFlag(fd, true);
  lowLatency_ = lowLatency == true || restoreLowLatency_;
  dropAtClose_ = ApplyModemLines(fd, options);
  // The device may have written while nobody had the port open; the kernel kept it.
  tcflush(fd, TCIFLUSH);

  fd_ = fd;
  token_ = TokenOf(fd, g_opens.fetch_add(1) + 1);  // never 0: the serial is never 0
  slot_ = TakeSlot(token_, restoreLowLatency_);
  path_ = path;
  baud_ = baud;
  hungUp_ = false;
  inputMayWait_ = false;
  return LinkError::kNone;
}

void TtyLink::Close() {
  if (fd_ < 0) return;
  // The exit path may have released it already; then its number may belong to someone else.
  std::uint64_t mine = token_;
  if (slot_ < 0 || g_openTtys[slot_].token.compare_exchange_strong(mine, 0)) {
    if (dropAtClose_ != 0) ioctl(fd_, TIOCMBIC, &dropAtClose_);
    Release(fd_, restoreLowLatency_);
  }
  fd_ = -1;
  slot_ = -1;
  path_.clear();
  baud_ = 0;
  hungUp_ = false;
  lowLatency_ = false;
  restoreLowLatency_ = false;
  dropAtClose_ = 0;
}

// A wait starts with the read only when bytes may be waiting: a read that filled its buffer may
// have left more, but a short one took everything the tty held, and right after a write the answer
// cannot have come yet. Otherwise the read would find nothing and cost a system call per exchange.
int TtyLink::Read(std::uint8_t* buffer, int count, int timeoutMs) {
  if (fd_ < 0 || buffer == nullptr || count <= 0) return 0;
  const auto deadline = DeadlineAfter(timeoutMs);
  int got = 0;
  bool hangUpSeen = false;
  bool readNow = inputMayWait_;
  for (;;) {
    if (readNow) {
      const ssize_t n = read(fd_, buffer + got, static_cast<std::size_t>(count - got));
      if (n < 0 && errno == EINTR) continue;
      inputMayWait_ = false;
      if (n > 0) {
        got += static_cast<int>(n);
        if (got == count) {
          inputMayWait_ = true;
          return got;
        }
      } else if ((n < 0 && errno != EAGAIN) || hangUpSeen) {
        // EIO: the other side is gone. A hung-up tty reads 0 for ever while poll reports POLLHUP.
        hungUp_ = true;
        return got;
      }
      // Nothing more there now (with VMIN 0 a tty reads 0 rather than EAGAIN).
      if (Clock::now() >= deadline) return got;
    }
    readNow = true;
    const short events = PollUntil(fd_, POLLIN, deadline);
    if (events == 0) return got;
    hangUpSeen = (events & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
}

int TtyLink::ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) {
  if (fd_ < 0 || buffer == nullptr || capacity <= 0) return 0;
  const auto deadline = DeadlineAfter(timeoutMs);
  bool hangUpSeen = false;
  bool readNow = inputMayWait_;
  for (;;) {
    if (readNow) {
      const ssize_t n = read(fd_, buffer, static_cast<std::size_t>(capacity));
      if (n < 0 && errno == EINTR) continue;
      inputMayWait_ = n == capacity;
      if (n > 0) return static_cast<int>(n);
      if ((n < 0 && errno != EAGAIN) || hangUpSeen) {
        hungUp_ = true;
        return 0;
      }
      if (Clock::now() >= deadline) return 0;
    }
    readNow = true;
    const short events = PollUntil(fd_, POLLIN, deadline);
    if (events == 0) return 0;
    hangUpSeen = (events & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
}

int TtyLink::Write(const std::uint8_t* buffer, int count, int timeoutMs) {
  if (fd_ < 0 || buffer == nullptr || count <= 0) return 0;
  const auto deadline = DeadlineAfter(timeoutMs);
  int done = 0;
  inputMayWait_ = false;
  while (done < count) {
    const ssize_t n = write(fd_, buffer + done, static_cast<std::size_t>(count - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (errno == EIO) hungUp_ = true;
      break;
    }
    const short events = PollUntil(fd_, POLLOUT, deadline);
    if ((events & POLLOUT) == 0) {
      if ((events & (POLLHUP | POLLERR)) != 0) hungUp_ = true;
      break;
    }
  }
  return done;
}

bool TtyLink::Drain(int timeoutMs) {
  if (fd_ < 0) return false;
  const auto deadline = DeadlineAfter(timeoutMs);
  // tcdrain() has no time-out; poll the queue instead. Sleep for the time the queued bytes need
  // on the wire (at least one byte time), so a long queue costs few checks and a short one no
  // more than a byte time of delay.
  const auto byteTime = std::chrono::microseconds(10'000'000 / std::max<std::uint32_t>(baud_, 1));
  for (;;) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    auto pause = std::max<Clock::duration>(byteTime * queued, byteTime);
    pause = std::min<Clock::duration>(pause, deadline - now);
    std::this_thread::sleep_for(pause);
  }
}

void TtyLink::DiscardInput() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
  inputMayWait_ = false;
}

std::unique_ptr<ILink> CreateSystemLink() {
  return std::make_unique<TtyLink>();
}

}  // namespace vid
