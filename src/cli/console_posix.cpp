// The terminal on POSIX: its width; every terminal emulator takes the escape codes the console uses.
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/console.h"
#include "cli/console_os.h"

namespace vid::cli {

int TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
  return 80;
}

bool IsTerminal(int fd) {
  return isatty(fd) != 0;
}

bool TerminalTakesEscapes(int /*fd*/) {
  return true;
}

}  // namespace vid::cli
