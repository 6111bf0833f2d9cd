// The byte link every protocol speaks through. One backend per operating system (a POSIX tty, a
// Win32 COM port) and an in-memory pair for tests and fuzzers; the device library holds a link and
// never a file descriptor or a HANDLE.
//
// Time-out contract, the same for every backend: a wait never ends before its time-out unless
// the asked-for bytes are there or the other side hung up; a short count means the time passed
// (or hungUp() is true). Every time is measured on the link's own clock (Now()), so an in-memory
// link whose clock a test moves makes a 2000 ms time-out cost no wall time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace vid {

enum class LinkError {
  kNone,
  kNoSuchPort,        // the port does not exist (or vanished)
  kPermissionDenied,  // exists but may not be opened
  kPortBusy,          // another process (or descriptor) holds it
  kUnsupportedBaud,   // 0, negative, or refused by the driver
  kNotATerminal,      // the path is not a serial device
  kTooManyOpenFiles,  // the process (or the system) has no descriptor left for it
  kIoError,           // anything else the system reported
  kNotOpen,
};

// A short English text for the error, for logs and command-line messages.
const char* LinkErrorText(LinkError error);

class ILink {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ILink() = default;

  // Opens the port at path (a device path, or \\.\COMn on Windows) at baud, raw 8N1, no flow
  // control, exclusively, with pending input discarded. An open link is closed first. On failure
  // nothing stays open.
  virtual LinkError Open(const std::string& path, std::uint32_t baud) = 0;
  // Releases everything Open took (exclusive mode, locks, driver flags). Harmless when not open.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual const std::string& path() const = 0;
  virtual std::uint32_t baud() const = 0;

  // Reads until count bytes have arrived or timeoutMs has passed; returns the count read.
  virtual int Read(std::uint8_t* buffer, int count, int timeoutMs) = 0;
  // Returns as soon as at least one byte is there (up to capacity), or 0 after timeoutMs.
  virtual int ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) = 0;
  // Writes count bytes, waiting for room at most timeoutMs in all; returns the count written.
  virtual int Write(const std::uint8_t* buffer, int count, int timeoutMs) = 0;
  // Waits until the output has left, at most timeoutMs. True when it did.
  virtual bool Drain(int timeoutMs) = 0;
  // Drops every byte received and not yet read.
  virtual void DiscardInput() = 0;
  // True once a read or write saw the other side hang up or the port vanish.
  virtual bool hungUp() const = 0;

  // The clock this link's waits run on.
  virtual Clock::time_point Now() const { return Clock::now(); }
  // Blocks until Now() reaches t: a pause the device is owed, measured on the link's own clock.
  virtual void SleepUntil(Clock::time_point t) { std::this_thread::sleep_until(t); }
};

// The serial link of the system the program runs on.
std::unique_ptr<ILink> CreateSystemLink();

}  // namespace vid
