// The command line's output: whole lines on stdout and stderr, never interleaved within a line
// when several workers print, and a progress line on stderr when it is a terminal.
//
// A worker never waits for stdout: Out queues the line, and a writer thread of the console's own
// writes what is queued every few milliseconds (a --json download raises two events a packet, and a
// write that wakes the reader of a pipe costs the worker's exchange tens of microseconds, more when
// the reader is slow). The same thread redraws the progress line (at most every 100 ms) from the
// values the workers left; a transfer's first and last steps are drawn at once. Err stays
// immediate and first writes the queued lines, so a terminal shows both in the order raised.
// Finish and the destructor write the rest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vid::cli {

// How the progress line is drawn over itself: with escape codes (erase the line), or where the
// terminal takes none (a classic Windows console) with carriage returns and blanks alone.
enum class Redraw { kAsTheTerminalTakes, kEscapes, kCarriageReturns };

class Console {
 public:
  // progressBar: draw the progress line on errFd (the caller decides: only for a terminal).
  Console(int outFd, int errFd, bool progressBar, Redraw redraw = Redraw::kAsTheTerminalTakes);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  ~Console();

  // text and a line end, whole: Out queues it for stdout; Err writes the queued lines and then it
  // on stderr with one write, after clearing the progress line.
  void Out(std::string_view text);
  void Err(std::string_view text);

  // Progress of one port's transfer; the line shows every port with a transfer under way.
  void ProgressRange(const std::string& port, int max);
  void ProgressValue(const std::string& port, int value);
  void ProgressEnd(const std::string& port);
  // Writes the queued lines and clears the progress line for good (at exit).
  void Finish();
  // Writes text and a line end to stdout unless another has won claim already; written even after
  // Close. For a line that must come once, from whichever of two threads gets there first.
  void OutOnce(std::string_view text, std::atomic<bool>& claim);
  // From now on nothing else is written, without waiting for the lock: the process is ending.
  void Close() { closed_.store(true); }

  // The progress line for one port, as drawn (exposed for tests).
  struct Transfer {
    std::string port;
    long long max = 0;
    long long value = 0;
    std::chrono::steady_clock::time_point start;
  };
  static std::string Describe(const Transfer& transfer, std::chrono::steady_clock::time_point now,
                              bool withBar);

 private:
  void WriteLineLocked(int fd, std::string_view text, bool evenClosed = false);
  void FlushLocked();
  void WriteQueued();
  void ClearLocked();
  void DrawLocked(bool force);
  Transfer* FindLocked(const std::string& port);

  std::mutex mutex_;
  const int outFd_;
  const int errFd_;
  const bool progressBar_;
  const bool outIsTerminal_;
  const bool escapes_;
  bool shown_ = false;
  std::size_t shownLength_ = 0;  // of the line drawn last, which blanks must cover
  std::atomic<bool> closed_{false};
  std::chrono::steady_clock::time_point lastDraw_{};
  std::vector<Transfer> transfers_;
  // Each transfer's last step, for a progress event that finds the console writing: under a lock
  // of its own that no output holds.
  std::mutex maxMutex_;
  std::map<std::string, long long> maxOf_;

  // Lines for stdout not yet written, under a lock that no output holds; the writer's wake-ups.
  std::mutex queueMutex_;
  std::condition_variable queueStop_;
  std::string queued_;
  bool stopping_ = false;
  std::thread writer_;
};

// True when fd is a terminal; on Windows a console (the C runtime's isatty also says so of NUL).
bool IsTerminal(int fd);
// False when fd is a terminal that does not act on escape codes (erase, cursor moves): a Windows
// console that refuses virtual terminal processing, which this call turns on (given back as it was
// at exit). Such a console takes carriage returns only.
bool TerminalTakesEscapes(int fd);

// Writes all of text to fd, retrying short writes and EINTR; gives up quietly on other errors (a
// closed pipe must not end the tool before it releases the ports).
void WriteAll(int fd, std::string_view text);

}  // namespace vid::cli
