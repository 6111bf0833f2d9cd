// Measures what Wine's serial layer does with a COM port that points at a Linux pseudo-terminal
// whose other end echoes (scripts/wine_echo_pty.py): raw Win32 calls only, so that what it prints
// is Wine's behaviour and not our link's. One line per fact, "name: value"; exit status 1 when
// bytes were lost or changed.
//   com_probe.exe <n> <baud>...   each rate: set it, send every byte value, read the echo back
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

HANDLE OpenPort(int number, DWORD* error) {
  const std::wstring path = L"\\\\.\\COM" + std::to_wstring(number);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return h;
}

bool SetRate(HANDLE h, DWORD baud, DWORD* readBack) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return false;
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  const BOOL ok = SetCommState(h, &dcb);
  DCB back{};
  back.DCBlength = sizeof back;
  GetCommState(h, &back);
  *readBack = back.BaudRate;
  return ok != FALSE;
}

// ReadIntervalTimeout MAXDWORD with a total constant: return at once with what is there, or wait
// up to the constant for the first byte.
void SetReadTimeout(HANDLE h, DWORD ms) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = ms;
  t.WriteTotalTimeoutConstant = 2000;
  SetCommTimeouts(h, &t);
}

DWORD ReadAll(HANDLE h, unsigned char* buffer, DWORD count, int ms) {
  DWORD done = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (done < count && std::chrono::steady_clock::now() < end) {
    DWORD n = 0;
    if (!ReadFile(h, buffer + done, count - done, &n, nullptr)) break;
    done += n;
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: com_probe <port number> <baud>...\n");
    return 2;
  }
  const int number = std::atoi(argv[1]);
  DWORD error = 0;
  HANDLE h = OpenPort(number, &error);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("open: error %lu\n", error);
    return 1;
  }
  std::printf("open: ok\n");
  int faults = 0;

  HANDLE second = OpenPort(number, &error);
  std::printf("second open: %s (error %lu)\n",
              second == INVALID_HANDLE_VALUE ? "refused" : "allowed", error);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);

  DWORD modem = 0;
  const BOOL modemOk = GetCommModemStatus(h, &modem);
  std::printf("modem status: %s 0x%lx\n", modemOk ? "ok" : "fails", modem);
  std::printf("EscapeCommFunction SETDTR: %s\n", EscapeCommFunction(h, SETDTR) ? "ok" : "fails");
  COMMPROP props{};
  std::printf("GetCommProperties: %s\n", GetCommProperties(h, &props) ? "ok" : "fails");

  std::vector<unsigned char> out(4096);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 7 + i / 256);
  for (int a = 2; a < argc; ++a) {
    const DWORD baud = static_cast<DWORD>(std::strtoul(argv[a], nullptr, 10));
    DWORD readBack = 0;
    const bool set = SetRate(h, baud, &readBack);
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    SetReadTimeout(h, 200);
    const auto start = std::chrono::steady_clock::now();
    DWORD written = 0;
    WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    const BOOL flushed = FlushFileBuffers(h);
    std::vector<unsigned char> in(out.size());
    const DWORD got = ReadAll(h, in.data(), static_cast<DWORD>(in.size()), 5000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    const bool same = got == out.size() && in == out;
    if (!same) ++faults;
    std::printf("rate %lu: set %s, reads back %lu, wrote %lu, flush %s, echoed %lu %s in %lld ms\n",
                baud, set ? "ok" : "refused", readBack, written, flushed ? "ok" : "fails", got,
                same ? "intact" : "DIFFERENT", static_cast<long long>(ms));
  }

  // How long an empty read waits against the 200 ms asked for.
  unsigned char byte = 0;
  DWORD n = 0;
  const auto start = std::chrono::steady_clock::now();
  const BOOL ok = ReadFile(h, &byte, 1, &n, nullptr);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  std::printf("empty read (200 ms asked): %s, %lu bytes after %lld ms\n", ok ? "ok" : "fails", n,
              static_cast<long long>(waited));

  // The documented "return at the first byte" setting: one byte echoed, 64 asked for, 500 ms.
  {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = 500;
    SetCommTimeouts(h, &t);
    const unsigned char one = 0x55;
    WriteFile(h, &one, 1, &n, nullptr);
    unsigned char buffer[64];
    const auto first = std::chrono::steady_clock::now();
    ReadFile(h, buffer, sizeof buffer, &n, nullptr);
    std::printf(
        "first-byte read (MAXDWORD/MAXDWORD/500, 64 asked, 1 sent): %lu bytes after %lld ms\n", n,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - first)
                                   .count()));
    SetReadTimeout(h, 200);
  }

  // The echo side closes its end when it reads this: what does a read see afterwards?
  static const char quit[] = "<<QUIT>>";
  WriteFile(h, quit, sizeof quit - 1, &n, nullptr);
  Sleep(500);
  n = 0;
  const BOOL afterOk = ReadFile(h, &byte, 1, &n, nullptr);
  const DWORD afterError = afterOk ? 0 : GetLastError();
  DWORD errors = 0;
  COMSTAT stat{};
  const BOOL clearOk = ClearCommError(h, &errors, &stat);
  std::printf("read after the other side closed: %s (error %lu), %lu bytes; ClearCommError %s\n",
              afterOk ? "ok" : "fails", afterError, n, clearOk ? "ok" : "fails");
  DWORD written = 0;
  const BOOL writeOk = WriteFile(h, quit, 1, &written, nullptr);
  std::printf("write after the other side closed: %s (error %lu), %lu bytes\n",
              writeOk ? "ok" : "fails", writeOk ? 0 : GetLastError(), written);
  CloseHandle(h);
  return faults == 0 ? 0 : 1;
}
