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
#include <optional>
#include <string>
#include <string_view>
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

// What the link does with a modem control line (DTR, RTS). Boards wired for auto-reset restart
// when DTR (or RTS) changes, so a close and reopen that drops and raises the line restarts them.
enum class ModemLine {
  kOn,    // raised at the open and dropped at the close (the systems' own habit)
  kOff,   // dropped at the open, low while the port is open and after
  kKeep,  // left as the port had it at the open, and not dropped at the close where the system lets
};

// Parses "on", "off", "keep"; nullopt for anything else.
std::optional<ModemLine> ParseModemLine(std::string_view text);
const char* ModemLineName(ModemLine line);

struct LinkOptions {
  ModemLine dtr = ModemLine::kOn;
  ModemLine rts = ModemLine::kOn;
};

// The time a write of count bytes may take: the caller's time-out for the device to take them,
// plus the time the bytes need on the wire at baud (10 bits a byte, 8N1), rounded up. Where a write
// returns only as its bytes go out (Windows drivers, a full kernel buffer) a 1 KiB packet at 9600
// needs over a second, however short the protocol's own time-out is.
int WriteBudgetMs(int count, std::uint32_t baud, int timeoutMs);

class ILink {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ILink() = default;

  // Opens the port at path (a device path, or \\.\COMn on Windows) at baud, raw 8N1, no flow
  // control, exclusively, with pending input discarded and the modem lines as options say. An open
  // link is closed first. On failure nothing stays open. A port without modem lines (a
  // pseudo-terminal) opens all the same.
  virtual LinkError Open(const std::string& path, std::uint32_t baud,
                         const LinkOptions& options) = 0;
  LinkError Open(const std::string& path, std::uint32_t baud) { return Open(path, baud, {}); }
  // Releases everything Open took (exclusive mode, locks, driver flags) and leaves the modem lines
  // as the open's options say. Harmless when not open.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual const std::string& path() const = 0;
  virtual std::uint32_t baud() const = 0;

  // Reads until count bytes have arrived or timeoutMs has passed; returns the count read.
  virtual int Read(std::uint8_t* buffer, int count, int timeoutMs) = 0;
  // Returns as soon as at least one byte is there (up to capacity), or 0 after timeoutMs.
  virtual int ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) = 0;
  // Writes count bytes within timeoutMs in all, however the system hands them on (a kernel buffer,
  // or only as they leave); returns the count written. timeoutMs must hold the bytes' wire time
  // (WriteBudgetMs): the device library passes that.
  virtual int Write(const std::uint8_t* buffer, int count, int timeoutMs) = 0;
  // Waits until the output has left, at most timeoutMs. True when it did.
  virtual bool Drain(int timeoutMs) = 0;
  // Drops every byte received and not yet read.
  virtual void DiscardInput() = 0;
  // True once a read or write saw the other side hang up or the port vanish.
  virtual bool hungUp() const = 0;
  // The system's text for the failure that made the last Open fail, or ended the last read or write
  // early without a hang-up ("" when none did): such a wait ends at once rather than spinning.
  virtual std::string failure() const { return {}; }

  // The clock this link's waits run on.
  virtual Clock::time_point Now() const { return Clock::now(); }
  // Blocks until Now() reaches t: a pause the device is owed, measured on the link's own clock.
  virtual void SleepUntil(Clock::time_point t) { std::this_thread::sleep_until(t); }
};

// The serial link of the system the program runs on.
std::unique_ptr<ILink> CreateSystemLink();

}  // namespace vid
