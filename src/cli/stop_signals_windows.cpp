// Ctrl-C, Ctrl-Break and the console closing as the stop request on Windows. The console handler
// runs on a thread of its own and only sets an event; the watcher thread sets the stop requests,
// as the POSIX signal path does. The descriptor pair holds the two events' handles (Win64 handles
// are 32-bit values by design).
#include <windows.h>

#include "cli/stop_signals.h"

#include <unistd.h>

#include "cli/console.h"

namespace vid::cli {
namespace {

std::atomic<HANDLE> g_signalEvent{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD type) {
  HANDLE event = g_signalEvent.load();
  if (event == nullptr) return FALSE;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // Windows ends the process as soon as this returns (and after 5 s at the latest): hold it
      // so that the stop request can close the transfer and the ports first. The process may
      // end on its own meanwhile.
      SetEvent(event);
      Sleep(4000);
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE HandleOf(int slot) {
  return LongToHandle(slot);
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onFirst, std::function<void()> onLast)
    : onFirst_(std::move(onFirst)), onLast_(std::move(onLast)) {
  HANDLE signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: one per Ctrl-C
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (signal == nullptr || quit == nullptr) {
    if (signal != nullptr) CloseHandle(signal);
    if (quit != nullptr) CloseHandle(quit);
    return;
  }
  pipe_[0] = HandleToLong(signal);
  pipe_[1] = HandleToLong(quit);
  g_signalEvent.store(signal);
  watcher_ = std::thread([this] { WatchLoop(); });
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
  if (!watcher_.joinable()) return;
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  g_signalEvent.store(nullptr);
  SetEvent(HandleOf(pipe_[1]));
  watcher_.join();
  CloseHandle(HandleOf(pipe_[0]));
  CloseHandle(HandleOf(pipe_[1]));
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
  const HANDLE events[2] = {HandleOf(pipe_[1]), HandleOf(pipe_[0])};  // quit wins a tie
  int signals = 0;
  for (;;) {
    const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0 + 1) return;
    // As on POSIX: a second Ctrl-C ends the process at once with status 130, after the result
    // lines of the ports still running.
    if (++signals > 1) {
      mutex_.lock();
      SayLastWordsLocked();
      ExitProcess(130);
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
