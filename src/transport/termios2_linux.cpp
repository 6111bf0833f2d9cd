// termios2 access for the tty link: raw mode at any rate (BOTHER), the rate read back, and the
// drop of the modem lines at the last close (HUPCL).
// Kept apart from every file that includes <termios.h>, whose struct termios clashes with the
// kernel's in <asm/termbits.h>; tcgetattr would report a rate such as 256000 only as BOTHER.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <optional>

#include "transport/tty_link.h"

namespace vid {

bool ConfigureRawTermios(int fd, std::uint32_t baud) {
  if (baud == 0) return false;
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_iflag = 0;  // no break, parity, strip, CR/NL mapping or XON/XOFF
  tio.c_oflag = 0;
  tio.c_lflag = 0;  // no echo, canonical mode or signals
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD | CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

std::optional<std::uint32_t> ReadTermiosBaud(int fd) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(tio.c_ispeed);
}

bool SetHangUpOnClose(int fd, bool on) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  if (((tio.c_cflag & HUPCL) != 0) == on) return true;
  tio.c_cflag = on ? tio.c_cflag | HUPCL : tio.c_cflag & ~static_cast<tcflag_t>(HUPCL);
  return ioctl(fd, TCSETS2, &tio) == 0;
}

std::optional<bool> HangUpOnClose(int fd) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  return (tio.c_cflag & HUPCL) != 0;
}

}  // namespace vid
