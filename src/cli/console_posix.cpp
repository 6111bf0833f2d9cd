// The terminal's width on POSIX.
#include <sys/ioctl.h>

#include "cli/console_os.h"

namespace vid::cli {

int TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
  return 80;
}

}  // namespace vid::cli
