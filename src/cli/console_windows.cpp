// The console on Windows: the visible columns of the screen buffer behind a descriptor, and the
// escape codes of the progress line and the station table, which a console acts on only with
// virtual terminal processing on (Windows 10 and later; older consoles refuse the mode and print
// the codes as text).
#include <windows.h>
// After windows.h, which it needs.
#include <io.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/console_os.h"

namespace vid::cli {
namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The console modes this process changed, given back at exit: the console outlives the program.
struct ChangedModes {
  std::mutex mutex;
  std::vector<std::pair<HANDLE, DWORD>> before;
};

ChangedModes& Changed() {
  static ChangedModes* changed = new ChangedModes;  // never destroyed: used by the exit handler
  return *changed;
}

void RestoreModes() {
  ChangedModes& changed = Changed();
  std::lock_guard lock(changed.mutex);
  for (const auto& [handle, mode] : changed.before) SetConsoleMode(handle, mode);
  changed.before.clear();
}

}  // namespace

int TerminalWidth(int fd) {
  const HANDLE handle = HandleOf(fd);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 10) return columns;
  }
  return 80;
}

bool IsTerminal(int fd) {
  DWORD mode = 0;
  const HANDLE handle = HandleOf(fd);
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool TerminalTakesEscapes(int fd) {
  const HANDLE handle = HandleOf(fd);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return true;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  ChangedModes& changed = Changed();
  std::lock_guard lock(changed.mutex);
  if (!SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  if (changed.before.empty()) std::atexit(RestoreModes);
  changed.before.emplace_back(handle, mode);
  return true;
}

}  // namespace vid::cli
