// The signal-to-stop-request path on POSIX: SIGINT and SIGTERM.
#include "cli/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "cli/console.h"
#include "transport/tty_link.h"

namespace vid::cli {
namespace {

// Ctrl-C, kill, and the terminal going away all ask for the same orderly stop.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kQuit = 'q';
constexpr char kSignal = 's';
std::atomic<int> g_signalPipe{-1};

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  const int fd = g_signalPipe.load();
  if (fd >= 0) {
    const char byte = kSignal;
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

void Install(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onFirst, std::function<void()> onLast)
    : onFirst_(std::move(onFirst)), onLast_(std::move(onLast)) {
  if (pipe2(pipe_, O_CLOEXEC) != 0) return;
  // A full pipe must never block the handler; one pending byte is enough.
  fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
  g_signalPipe.store(pipe_[1]);
  watcher_ = std::thread([this] { WatchLoop(); });
  Install(OnStopSignal);
}

StopSignals::~StopSignals() {
  if (!watcher_.joinable()) return;
  Install(SIG_DFL);
  g_signalPipe.store(-1);
  const char byte = kQuit;
  // The quit byte needs room even when signal bytes filled the pipe: the watcher drains it.
  while (write(pipe_[1], &byte, 1) < 0 && (errno == EINTR || errno == EAGAIN)) usleep(1000);
  watcher_.join();
  close(pipe_[0]);
  close(pipe_[1]);
}

void StopSignals::Watch(OperationState& state) {
  std::lock_guard lock(mutex_);
  states_.push_back(&state);
  if (interrupted_.load()) state.stopRequest.store(1);
}

void StopSignals::LastWords(std::string text, std::atomic<bool>* claim) {
  std::lock_guard lock(mutex_);
  lastWords_.push_back({std::move(text), claim});
}

void StopSignals::SayLastWordsLocked() const {
  if (onLast_) onLast_();
  for (const Words& words : lastWords_) {
    if (words.claim == nullptr || !words.claim->exchange(true)) WriteAll(STDOUT_FILENO, words.text);
  }
}

void StopSignals::WatchLoop() {
  int signals = 0;
  for (;;) {
    char byte = 0;
    const ssize_t n = read(pipe_[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kQuit) return;
    if (++signals > 1) {
      // The result lines first: a worker whose port is released would fail and say so. A worker
      // may hold the console's lock (blocked on a full pipe, say), so they go out without it.
      mutex_.lock();
      SayLastWordsLocked();
      // No destructor runs past _exit: the ports are released here, or a pseudo-terminal would
      // keep its exclusive flag and nobody could open it again.
      ReleaseOpenTtysForExit();
      _exit(130);
    }
    {
      std::lock_guard lock(mutex_);
      interrupted_.store(true);
      for (OperationState* state : states_) state->stopRequest.store(1);
    }
    if (onFirst_) onFirst_();
  }
}

}  // namespace vid::cli
