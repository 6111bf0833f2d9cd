// A serial link over a POSIX tty: raw 8N1 at any baud rate, opened exclusively. The transport under
// the device library; nothing above it touches a file descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vid {

enum class SerialError {
  kNone,
  kNoSuchPort,        // the path does not exist
  kPermissionDenied,  // exists but may not be opened (not in the port's group)
  kPortBusy,          // another process (or descriptor) holds it
  kUnsupportedBaud,   // 0, negative, or refused by the driver
  kNotATerminal,      // the path is not a tty
  kIoError,           // anything else the system reported
  kNotOpen,
};

// A short English text for the error, for logs and command-line messages.
const char* SerialErrorText(SerialError error);

class SerialLink {
 public:
  SerialLink() = default;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;
  ~SerialLink();

  // Opens path at baud: non-blocking descriptor, raw 8N1, no flow control, flock(LOCK_EX|LOCK_NB)
  // and TIOCEXCL, the low-latency flag where the driver has it (drivers that refuse are ignored),
  // then pending input discarded. An open link is closed first. On failure nothing stays open.
  SerialError Open(const std::string& path, std::uint32_t baud);
  // Restores the low-latency flag, releases the exclusive mode (TIOCNXCL) and the lock, and closes.
  // Harmless when not open.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  const std::string& path() const { return path_; }
  std::uint32_t baud() const { return baud_; }

  // Reads until count bytes have arrived or timeoutMs has passed. Returns the count read: a short
  // count means the time-out passed or the line hung up (see hungUp()).
  int Read(std::uint8_t* buffer, int count, int timeoutMs);
  // Returns as soon as at least one byte is there (up to capacity), or 0 after timeoutMs.
  int ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs);
  // Writes count bytes, waiting for room at most timeoutMs in all. Returns the count written.
  int Write(const std::uint8_t* buffer, int count, int timeoutMs);
  // Waits until the output queue is empty, at most timeoutMs. True when it emptied.
  bool Drain(int timeoutMs);
  // Drops every byte received and not yet read.
  void DiscardInput();

  // True once a read saw the other side hang up (EIO or POLLHUP).
  bool hungUp() const { return hungUp_; }
  // True while the driver's low-latency flag is on for the open port (Open sets it where the
  // driver has one and lets it; Close restores it).
  bool lowLatency() const { return lowLatency_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::uint32_t baud_ = 0;
  bool hungUp_ = false;
  bool lowLatency_ = false;
  bool restoreLowLatency_ = false;  // Open turned the flag on
  bool inputMayWait_ = false;       // the last read filled its buffer: more may be there
};

// termios2 helpers (in their own file: <asm/termbits.h> clashes with <termios.h>).
// Raw 8N1, receiver on, no flow control, VMIN 0 / VTIME 0, at any rate (BOTHER for rates without a
// B constant). False when the driver refuses.
bool ConfigureRawTermios(int fd, std::uint32_t baud);
// The input rate the tty is set to; on a pseudo-terminal master it is the slave's.
std::optional<std::uint32_t> ReadTermiosBaud(int fd);

}  // namespace vid
