// Line-whole output and the progress line.
#include "cli/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "cli/console_os.h"

namespace vid::cli {
namespace {

template <typename... Pieces>
void Append(std::string& out, const Pieces&... pieces) {
  (out.append(std::string_view(pieces)), ...);
}

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// How late a line on stdout may come: short beside a person or a script reading the events, long
// beside a packet's exchange at any rate.
constexpr auto kWriteInterval = std::chrono::milliseconds(5);
constexpr auto kIdleWriteInterval = std::chrono::milliseconds(50);
constexpr char kClearLine[] = "\r\033[K";

std::string Bytes(long long n) {
  char text[32];
  if (n < 1024) {
    std::snprintf(text, sizeof text, "%lld B", n);
  } else if (n < 1024LL * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(n) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(n) / (1024.0 * 1024.0));
  }
  return text;
}

std::string Duration(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

Console::Console(int outFd, int errFd, bool progressBar, Redraw redraw)
    : outFd_(outFd),
      errFd_(errFd),
      progressBar_(progressBar),
      outIsTerminal_(IsTerminal(outFd)),
      escapes_(redraw == Redraw::kAsTheTerminalTakes ? !progressBar || TerminalTakesEscapes(errFd)
                                                     : redraw == Redraw::kEscapes) {
  writer_ = std::thread([this] {
    std::unique_lock queue(queueMutex_);
    auto interval = kWriteInterval;
    while (!stopping_) {
      queueStop_.wait_for(queue, interval, [this] { return stopping_; });
      // Idle (a station waiting for devices), it looks less often.
      interval = queued_.empty() ? kIdleWriteInterval : kWriteInterval;
      queue.unlock();
      WriteQueued();
      queue.lock();
    }
  });
}

Console::~Console() {
  {
    std::lock_guard queue(queueMutex_);
    stopping_ = true;
  }
  queueStop_.notify_all();
  writer_.join();
  WriteQueued();
}

void Console::Out(std::string_view text) {
  std::lock_guard queue(queueMutex_);
  queued_.append(text);
  queued_ += '\n';
}

void Console::Err(std::string_view text) {
  std::lock_guard lock(mutex_);
  FlushLocked();
  WriteLineLocked(errFd_, text);
}

void Console::OutOnce(std::string_view text, std::atomic<bool>& claim) {
  std::lock_guard lock(mutex_);
  if (claim.exchange(true)) return;
  // What the run printed before comes before its result line, unless the process is ending.
  FlushLocked();
  WriteLineLocked(outFd_, text, /*evenClosed=*/true);
}

void Console::WriteQueued() {
  std::lock_guard lock(mutex_);
  FlushLocked();
  if (progressBar_ && !transfers_.empty()) DrawLocked(false);
}

// Under the console's lock, so that two writers never swap their places in the stream.
void Console::FlushLocked() {
  std::string lines;
  {
    std::lock_guard queue(queueMutex_);
    lines.swap(queued_);
  }
  if (lines.empty() || closed_.load()) return;
  // Lines for a stdout that is not this terminal cannot collide with the progress line.
  if (outIsTerminal_) ClearLocked();
  WriteAll(outFd_, lines);
}

void Console::WriteLineLocked(int fd, std::string_view text, bool evenClosed) {
  if (closed_.load() && !evenClosed) return;
  // Lines for a stdout that is not this terminal cannot collide with the progress line.
  if (fd == errFd_ || outIsTerminal_) ClearLocked();
  std::string line(text);
  line += '\n';
  WriteAll(fd, line);
}

void Console::ClearLocked() {
  if (!shown_) return;
  WriteAll(errFd_, escapes_ ? std::string(kClearLine)
                            : "\r" + std::string(shownLength_, ' ') + "\r");
  shown_ = false;
}

Console::Transfer* Console::FindLocked(const std::string& port) {
  for (Transfer& transfer : transfers_) {
    if (transfer.port == port) return &transfer;
  }
  return nullptr;
}

void Console::ProgressRange(const std::string& port, int max) {
  if (!progressBar_) return;
  std::lock_guard lock(mutex_);
  Transfer* transfer = FindLocked(port);
  if (transfer == nullptr) {
    transfers_.push_back(Transfer{port, 0, 0, {}});
    transfer = &transfers_.back();
  }
  transfer->max = std::max(max, 0);
  transfer->value = 0;
  {
    std::lock_guard peek(maxMutex_);
    maxOf_[port] = transfer->max;
  }
  transfer->start = Clock::now();
  DrawLocked(false);
}

void Console::ProgressValue(const std::string& port, int value) {
  if (!progressBar_) return;
  // The worker raising the event never waits for another's output: while the console writes, a
  // step is left out (the line is redrawn at most every 100 ms anyway). The last step waits, so
  // that it is always shown, however soon after the one before it comes.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    {
      std::lock_guard peek(maxMutex_);
      const auto found = maxOf_.find(port);
      if (found == maxOf_.end() || value < found->second) return;
    }
    lock.lock();
  }
  Transfer* transfer = FindLocked(port);
  if (transfer == nullptr) return;
  transfer->value = std::max(value, 0);
  // The writer thread redraws the line meanwhile; the worker draws only the last step.
  if (transfer->value >= transfer->max) DrawLocked(true);
}

void Console::ProgressEnd(const std::string& port) {
  if (!progressBar_) return;
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(transfers_.begin(), transfers_.end(),
                               [&](const Transfer& t) { return t.port == port; });
  if (it == transfers_.end()) return;
  transfers_.erase(it);
  {
    std::lock_guard peek(maxMutex_);
    maxOf_.erase(port);
  }
  ClearLocked();
  DrawLocked(true);
}

void Console::Finish() {
  std::lock_guard lock(mutex_);
  FlushLocked();
  transfers_.clear();
  ClearLocked();
}

std::string Console::Describe(const Transfer& transfer, Clock::time_point now, bool withBar) {
  const double fraction =
      transfer.max > 0
          ? std::min(1.0, static_cast<double>(transfer.value) / static_cast<double>(transfer.max))
          : 0.0;
  const double elapsed = std::chrono::duration<double>(now - transfer.start).count();
  std::string text;
  if (!transfer.port.empty()) text += transfer.port + " ";
  char percent[16];
  std::snprintf(percent, sizeof percent, "%5.1f%%", fraction * 100.0);
  text += percent;
  if (withBar) {
    constexpr int kWidth = 24;
    const int filled = static_cast<int>(fraction * kWidth);
    text += " [";
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(kWidth - filled), '.');
    text += ']';
  }
  // Appended piece by piece: GCC 12 at -O3 warns falsely on chains of string operator+.
  Append(text, " ", Bytes(transfer.value), " / ", Bytes(transfer.max));
  if (elapsed > 0.2 && transfer.value > 0) {
    const double speed = static_cast<double>(transfer.value) / elapsed;
    Append(text, "  ", Bytes(static_cast<long long>(speed)), "/s");
    const double left = static_cast<double>(transfer.max - transfer.value) / speed;
    Append(text, "  ", Duration(std::max(0.0, left)), " left");
  } else if (elapsed >= 1.0) {
    // A transfer whose progress has not moved yet (the device-requested loader counts nothing in
    // its first 12 KiB) still shows that time goes by.
    Append(text, "  ", Duration(elapsed), " elapsed");
  }
  return text;
}

void Console::DrawLocked(bool force) {
  if (closed_.load()) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - lastDraw_ < kRedrawInterval) return;
  if (transfers_.empty()) {
    ClearLocked();
    return;
  }
  const bool one = transfers_.size() == 1;
  std::string line;
  for (const Transfer& transfer : transfers_) {
    if (!line.empty()) line += "  |  ";
    line += Describe(transfer, now, one);
  }
  const std::size_t width = static_cast<std::size_t>(TerminalWidth(errFd_) - 1);
  if (line.size() > width) line.resize(width);
  if (escapes_) {
    WriteAll(errFd_, kClearLine + line);
  } else {
    // Over the line before: blanks where it was longer.
    const std::size_t length = line.size();
    if (shown_ && shownLength_ > length) line.append(shownLength_ - length, ' ');
    WriteAll(errFd_, "\r" + line);
    shownLength_ = length;
  }
  shown_ = true;
  lastDraw_ = now;
}

}  // namespace vid::cli
