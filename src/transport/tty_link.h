// The link over a POSIX tty: raw 8N1 at any baud rate, opened exclusively. Only the transport and
// the tests that check the tty itself see this type; everything else holds an ILink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "transport/link.h"

namespace vid {

class TtyLink final : public ILink {
 public:
  TtyLink() = default;
  TtyLink(const TtyLink&) = delete;
  TtyLink& operator=(const TtyLink&) = delete;
  ~TtyLink() override;

  // Non-blocking descriptor, raw 8N1, no flow control, flock(LOCK_EX|LOCK_NB) and TIOCEXCL, the
  // low-latency flag where the driver has it (drivers that refuse are ignored), the modem lines,
  // then pending input discarded. The kernel raises DTR and RTS at every open of a serial port;
  // kOff drops them right after it, kOn and kKeep leave them up. HUPCL, the drop at the last
  // close, is on unless a line is kKeep. A tty without modem lines (a pty) ignores them.
  using ILink::Open;
  LinkError Open(const std::string& path, std::uint32_t baud, const LinkOptions& options) override;
  // Restores the low-latency flag, drops the kOn lines that HUPCL will not, releases the exclusive
  // mode (TIOCNXCL) and the lock, and closes.
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  const std::string& path() const override { return path_; }
  std::uint32_t baud() const override { return baud_; }

  int Read(std::uint8_t* buffer, int count, int timeoutMs) override;
  int ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) override;
  int Write(const std::uint8_t* buffer, int count, int timeoutMs) override;
  bool Drain(int timeoutMs) override;
  void DiscardInput() override;
  // EIO or POLLHUP seen.
  bool hungUp() const override { return hungUp_; }

  // True while the driver's low-latency flag is on for the open port (Open sets it where the
  // driver has one and lets it; Close restores it).
  bool lowLatency() const { return lowLatency_; }

 private:
  int fd_ = -1;
  int slot_ = -1;  // in the table ReleaseOpenTtysForExit walks
  std::uint64_t token_ = 0;
  std::string path_;
  std::uint32_t baud_ = 0;
  bool hungUp_ = false;
  bool lowLatency_ = false;
  bool restoreLowLatency_ = false;  // Open turned the flag on
  bool inputMayWait_ = false;       // the last read filled its buffer: more may be there
  int dropAtClose_ = 0;             // TIOCM_ bits Close drops itself (HUPCL is off)
};

// For a process about to end without running destructors (_exit after a second stop signal):
// releases every tty a TtyLink holds open as Close would (low-latency flag, TIOCNXCL, lock) and
// closes it. Async-signal-safe: only atomics and system calls. A TtyLink used afterwards fails
// its reads and writes.
void ReleaseOpenTtysForExit() noexcept;

// termios2 helpers (in their own file: <asm/termbits.h> clashes with <termios.h>).
// Raw 8N1, receiver on, no flow control, VMIN 0 / VTIME 0, at any rate (BOTHER for rates without a
// B constant). False when the driver refuses.
bool ConfigureRawTermios(int fd, std::uint32_t baud);
// The input rate the tty is set to; on a pseudo-terminal master it is the slave's.
std::optional<std::uint32_t> ReadTermiosBaud(int fd);
// HUPCL: whether the last close drops DTR and RTS; on a pseudo-terminal master, the slave's.
bool SetHangUpOnClose(int fd, bool on);
std::optional<bool> HangUpOnClose(int fd);

}  // namespace vid
