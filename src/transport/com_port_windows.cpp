// Win32 COM-port primitives: CreateFileW on the device namespace, SetCommState, and reads and
// writes whose waits come from SetCommTimeouts set afresh for the time left before each call.
#include "transport/com_port_windows.h"
#include "transport/win32_text.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vid::win {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, rounded up so that a wait never ends early.
DWORD MsLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<decltype(ms)>(ms, 1 << 30));
}

LinkError OpenErrorFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_INVALID_NAME:
      return LinkError::kNoSuchPort;
    // A COM port is opened with no sharing: Windows answers a second open with "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return LinkError::kPortBusy;
    case ERROR_PRIVILEGE_NOT_HELD:
      return LinkError::kPermissionDenied;
    default:
      return LinkError::kIoError;
  }
}

// Errors after which the port is not coming back: a USB adapter pulled, a driver gone.
bool IsGone(DWORD error) {
  switch (error) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

// Read time-outs for one ReadFile. ms == 0: return at once with whatever is buffered. ms > 0:
// return when the asked-for count has arrived, or after ms with what came. (The documented
// "return on the first byte" setting, MAXDWORD/MAXDWORD/ms, is not followed by every driver:
// Wine waits the whole ms. Reading one byte with a plain total time-out does the same thing on
// all.)
bool SetReadWait(HANDLE handle, DWORD ms) {
  COMMTIMEOUTS t{};
  if (ms == 0) {
    t.ReadIntervalTimeout = MAXDWORD;
  } else {
    t.ReadTotalTimeoutConstant = std::min<DWORD>(ms, MAXDWORD - 1);
  }
  return SetCommTimeouts(handle, &t) != FALSE;
}

// One ReadFile of up to count bytes waiting at most ms; -1 when the driver failed.
int ReadOnce(HANDLE handle, std::uint8_t* buffer, int count, DWORD ms, bool* hungUp) {
  DWORD n = 0;
  if (!SetReadWait(handle, ms) ||
      !ReadFile(handle, buffer, static_cast<DWORD>(count), &n, nullptr)) {
    if (IsGone(GetLastError())) *hungUp = true;
    return -1;
  }
  return static_cast<int>(n);
}

bool SetWriteWait(HANDLE handle, DWORD ms) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  // 0 would mean "no time-out at all": the smallest real wait instead.
  t.WriteTotalTimeoutConstant = std::max<DWORD>(ms, 1);
  return SetCommTimeouts(handle, &t) != FALSE;
}

}  // namespace

std::wstring ComDevicePath(const std::string& path) {
  const bool bareCom =
      path.size() > 3 && (path[0] == 'C' || path[0] == 'c') && (path[1] == 'O' || path[1] == 'o') &&
      (path[2] == 'M' || path[2] == 'm') &&
      std::all_of(path.begin() + 3, path.end(), [](char c) { return c >= '0' && c <= '9'; });
  return bareCom ? L"\\\\.\\COM" + WideFromUtf8(path.substr(3)) : WideFromUtf8(path);
}

LinkError OpenComPort(const std::string& path, std::uint32_t baud, HANDLE* handle) {
  *handle = INVALID_HANDLE_VALUE;
  if (baud == 0) return LinkError::kUnsupportedBaud;
  const std::wstring device = ComDevicePath(path);
  if (device.empty()) return LinkError::kNoSuchPort;
  HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenErrorFromWin32(GetLastError());
  auto fail = [h](LinkError error) {
    CloseHandle(h);
    return error;
  };
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &dcb)) {
    return fail(LinkError::kNotATerminal);
  }
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  // A line error must not freeze the port until ClearCommError: the protocols' checksums catch it.
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(h, &dcb)) return fail(LinkError::kUnsupportedBaud);
  SetupComm(h, 1 << 16, 1 << 16);  // a hint; drivers that keep their own sizes are fine
  if (!SetReadWait(h, 0)) return fail(LinkError::kIoError);
  // The device may have written while nobody had the port open.
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  *handle = h;
  return LinkError::kNone;
}

int ReadComPort(HANDLE handle, std::uint8_t* buffer, int count, int timeoutMs, bool some,
                bool* hungUp) {
  if (handle == INVALID_HANDLE_VALUE || buffer == nullptr || count <= 0) return 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  if (some) {
    // What is there already, then a wait for one byte, then whatever followed it.
    int n = ReadOnce(handle, buffer, count, 0, hungUp);
    while (n == 0) {
      const DWORD left = MsLeft(deadline);
      if (left == 0) return 0;
      n = ReadOnce(handle, buffer, 1, left, hungUp);
    }
    if (n <= 0) return 0;
    if (n == 1 && count > 1) {
      const int more = ReadOnce(handle, buffer + 1, count - 1, 0, hungUp);
      if (more > 0) n += more;
    }
    return n;
  }
  int got = 0;
  for (;;) {
    const int n = ReadOnce(handle, buffer + got, count - got, MsLeft(deadline), hungUp);
    if (n < 0) return got;
    got += n;
    if (got == count) return got;
    // The driver's time-out has millisecond steps; never give up before our own deadline.
    if (Clock::now() >= deadline) return got;
  }
}

int WriteComPort(HANDLE handle, const std::uint8_t* buffer, int count, int timeoutMs,
                 bool* hungUp) {
  if (handle == INVALID_HANDLE_VALUE || buffer == nullptr || count <= 0) return 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  int done = 0;
  while (done < count) {
    if (!SetWriteWait(handle, MsLeft(deadline))) break;
    DWORD n = 0;
    if (!WriteFile(handle, buffer + done, static_cast<DWORD>(count - done), &n, nullptr)) {
      if (IsGone(GetLastError())) *hungUp = true;
      break;
    }
    done += static_cast<int>(n);
    if (n == 0 && Clock::now() >= deadline) break;
  }
  return done;
}

bool DrainComPort(HANDLE handle, std::uint32_t baud, int timeoutMs) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  // FlushFileBuffers has no time-out: watch the driver's queue, and flush only once it is empty
  // (then it returns at once). Sleep for the time the queued bytes need on the wire.
  const auto byteTime = std::chrono::microseconds(10'000'000 / std::max<std::uint32_t>(baud, 1));
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status)) return FlushFileBuffers(handle) != FALSE;
    if (status.cbOutQue == 0) return FlushFileBuffers(handle) != FALSE;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    auto pause = std::max<Clock::duration>(byteTime * status.cbOutQue, byteTime);
    pause = std::min<Clock::duration>(pause, deadline - now);
    std::this_thread::sleep_for(pause);
  }
}

void DiscardComInput(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) PurgeComm(handle, PURGE_RXCLEAR);
}

}  // namespace vid::win
