// The device library's serial link on Windows, over the Win32 COM-port primitives of the transport.
// The descriptor slot holds the port's HANDLE: Win64 handles are 32-bit values by design
// (HandleToLong/LongToHandle exist for exactly this), so nothing is lost.
#include "platform/serial_link.h"
#include "transport/com_port_windows.h"

namespace vid {
namespace {

// A negative descriptor means no open port and becomes INVALID_HANDLE_VALUE, which lets the read,
// write, drain and discard methods pass fd_ through here without testing it first. LongToHandle
// reverses the HandleToLong in Open.
HANDLE HandleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : LongToHandle(fd);
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new LinkError. A value outside the listed cases ends as kIoError and therefore still counts as a
// failure.
SerialError FromLinkError(LinkError error) {
  switch (error) {
    case LinkError::kNone:
      return SerialError::kNone;
    case LinkError::kNoSuchPort:
      return SerialError::kNoSuchPort;
    case LinkError::kPermissionDenied:
      return SerialError::kPermissionDenied;
    case LinkError::kPortBusy:
      return SerialError::kPortBusy;
    case LinkError::kUnsupportedBaud:
      return SerialError::kUnsupportedBaud;
    case LinkError::kNotATerminal:
      return SerialError::kNotATerminal;
    case LinkError::kIoError:
      return SerialError::kIoError;
    case LinkError::kNotOpen:
      return SerialError::kNotOpen;
  }
  return SerialError::kIoError;
}

}  // namespace

// Maps back to LinkError so that the wording stays in one place, LinkErrorText. A new enumerator
// needs a case here too, or it reads as "unknown error".
const char* SerialErrorText(SerialError error) {
  switch (error) {
    case SerialError::kNone:
      return LinkErrorText(LinkError::kNone);
    case SerialError::kNoSuchPort:
      return LinkErrorText(LinkError::kNoSuchPort);
    case SerialError::kPermissionDenied:
      return LinkErrorText(LinkError::kPermissionDenied);
    case SerialError::kPortBusy:
      return LinkErrorText(LinkError::kPortBusy);
    case SerialError::kUnsupportedBaud:
      return LinkErrorText(LinkError::kUnsupportedBaud);
    case SerialError::kNotATerminal:
      return LinkErrorText(LinkError::kNotATerminal);
    case SerialError::kIoError:
      return LinkErrorText(LinkError::kIoError);
    case SerialError::kNotOpen:
      return LinkErrorText(LinkError::kNotOpen);
  }
  return "unknown error";
}

SerialLink::~SerialLink() {
  Close();
}

SerialError SerialLink::Open(const std::string& path, std::uint32_t baud) {
  // Releases the handle of a port that is still open before fd_ is overwritten. As a result a
  // failed Open leaves the link closed, with an empty path and baud 0, and not on its former port.
  Close();
  HANDLE handle = INVALID_HANDLE_VALUE;
  const LinkError error = win::OpenComPort(path, baud, &handle);
  if (error != LinkError::kNone) return FromLinkError(error);
  fd_ = HandleToLong(handle);
  path_ = path;
  baud_ = baud;
  hungUp_ = false;
  return SerialError::kNone;
}

void SerialLink::Close() {
  // Allows repeated calls: after an explicit Close the destructor finds fd_ at -1 and does not
  // close the handle twice.
  if (fd_ < 0) return;
  CloseHandle(HandleOf(fd_));
  fd_ = -1;
  path_.clear();
  baud_ = 0;
  hungUp_ = false;
}

// The transport gets the address of hungUp_, so what it stores there outlasts the call until Open
// or Close resets it.
int SerialLink::Read(std::uint8_t* buffer, int count, int timeoutMs) {
  return win::ReadComPort(HandleOf(fd_), buffer, count, timeoutMs, false, &hungUp_);
}

int SerialLink::ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) {
  return win::ReadComPort(HandleOf(fd_), buffer, capacity, timeoutMs, true, &hungUp_);
}

int SerialLink::Write(const std::uint8_t* buffer, int count, int timeoutMs) {
  return win::WriteComPort(HandleOf(fd_), buffer, count, timeoutMs, &hungUp_);
}

bool SerialLink::Drain(int timeoutMs) {
  return win::DrainComPort(HandleOf(fd_), baud_, timeoutMs);
}

void SerialLink::DiscardInput() {
  win::DiscardComInput(HandleOf(fd_));
}

}  // namespace vid
