// The console's width on Windows: the visible columns of the screen buffer behind the descriptor.
#include <windows.h>
// After windows.h, which it needs.
#include <io.h>

#include "cli/console_os.h"

namespace vid::cli {

int TerminalWidth(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 10) return columns;
  }
  return 80;
}

}  // namespace vid::cli
