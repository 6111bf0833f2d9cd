// The byte link over a Win32 COM port, the system link on Windows: an exclusive open at any rate,
// read back; reads and writes whose waits come from SetCommTimeouts set afresh for the time left
// before each call, on the seam's clock; every failed call ends its wait with the cause.
#include <algorithm>
#include <memory>

#include "transport/com_port_rules.h"
#include "transport/com_port_windows.h"
#include "transport/link.h"

namespace vid::win {
namespace {

using Clock = ComApi::Clock;

class ComLink final : public ILink {
 public:
  explicit ComLink(ComApi& api) : api_(api) {}
  ComLink(const ComLink&) = delete;
  ComLink& operator=(const ComLink&) = delete;
  ~ComLink() override { Close(); }

  using ILink::Open;
  LinkError Open(const std::string& path, std::uint32_t baud, const LinkOptions& options) override {
    Close();
    failure_.clear();
    if (baud == 0) return LinkError::kUnsupportedBaud;
    const std::wstring device = ComDevicePath(path);
    if (device.empty()) return LinkError::kNoSuchPort;
    HANDLE h = api_.Create(device);
    if (h == INVALID_HANDLE_VALUE) return com::OpenError(api_.LastError());
    auto fail = [&](LinkError error, std::string why = {}) {
      api_.Close(h);
      failure_ = std::move(why);
      return error;
    };
    // GetCommState decides what is a serial port: virtual COM drivers do not all report
    // FILE_TYPE_CHAR, and a plain file fails here.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!api_.GetState(h, &dcb)) return fail(LinkError::kNotATerminal);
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
    // A line error must not freeze the port until ClearCommError: the protocols' checksums catch
    // it.
    dcb.fAbortOnError = FALSE;
    if (options.dtr != ModemLine::kKeep) {
      dcb.fDtrControl = options.dtr == ModemLine::kOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    }
    if (options.rts != ModemLine::kKeep) {
      dcb.fRtsControl = options.rts == ModemLine::kOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
    com::RateAnswer answer;
    answer.setOk = api_.SetState(h, &dcb) != FALSE;
    if (!answer.setOk) {
      answer.setError = api_.LastError();
      answer.systemText = api_.ErrorText(answer.setError);
    } else {
      DCB set{};
      set.DCBlength = sizeof set;
      answer.readOk = api_.GetState(h, &set) != FALSE;
      if (answer.readOk) {
        answer.readBack = set.BaudRate;
      } else {
        answer.systemText = api_.ErrorText(api_.LastError());
      }
    }
    if (com::RateVerdict verdict = com::CheckRate(baud, answer);
        verdict.error != LinkError::kNone) {
      return fail(verdict.error, std::move(verdict.why));
    }
    // Some USB bridges take the lines only from EscapeCommFunction; a port without them (Wine on a
    // pseudo-terminal) refuses it, which changes nothing.
    if (options.dtr != ModemLine::kKeep) {
      api_.Escape(h, options.dtr == ModemLine::kOn ? SETDTR : CLRDTR);
    }
    if (options.rts != ModemLine::kKeep) {
      api_.Escape(h, options.rts == ModemLine::kOn ? SETRTS : CLRRTS);
    }
    api_.Setup(h, 1 << 16, 1 << 16);  // a hint; drivers that keep their own sizes are fine
    if (!SetReadWait(h, 0)) return fail(LinkError::kIoError, api_.ErrorText(api_.LastError()));
    // The device may have written while nobody had the port open.
    api_.Purge(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    handle_ = h;
    path_ = path;
    baud_ = baud;
    options_ = options;
    hungUp_ = false;
    return LinkError::kNone;
  }

  // The driver drops DTR and RTS at the close on its own (the in-box one always); the kOn lines are
  // dropped here too for the drivers that do not.
  void Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    if (options_.dtr == ModemLine::kOn) api_.Escape(handle_, CLRDTR);
    if (options_.rts == ModemLine::kOn) api_.Escape(handle_, CLRRTS);
    api_.Close(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    path_.clear();
    baud_ = 0;
    hungUp_ = false;
  }

  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  const std::string& path() const override { return path_; }
  std::uint32_t baud() const override { return baud_; }

  int Read(std::uint8_t* buffer, int count, int timeoutMs) override {
    if (!Usable(buffer, count)) return 0;
    const auto deadline = api_.Now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int got = 0;
    for (;;) {
      const int n = ReadOnce(buffer + got, count - got, MsLeft(deadline));
      if (n < 0) return got;
      got += n;
      if (got == count) return got;
      // The driver's time-out has millisecond steps; never give up before our own deadline.
      if (api_.Now() >= deadline) return got;
    }
  }

  // What is buffered, else a wait for one byte with the time left, then whatever followed it. (The
  // documented "return at the first byte" setting, MAXDWORD/MAXDWORD/ms, is not used: Wine waits
  // the whole ms with it, and the one-byte read does the same on every driver.)
  int ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) override {
    if (!Usable(buffer, capacity)) return 0;
    const auto deadline = api_.Now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int n = ReadOnce(buffer, capacity, 0);
    while (n == 0) {
      const DWORD left = MsLeft(deadline);
      if (left == 0) return 0;
      n = ReadOnce(buffer, 1, left);
    }
    if (n < 0) return 0;
    if (n == 1 && capacity > 1) {
      const int more = ReadOnce(buffer + 1, capacity - 1, 0);
      if (more > 0) n += more;
    }
    return n;
  }

  // WriteFile returns as the bytes leave (the in-box driver) or enter a small adapter buffer, so
  // the budget the caller gives holds their wire time. All of it goes in the total constant: the
  // multiplier counts whole milliseconds a byte, eleven times the wire time at 115200. The loop
  // ends at the deadline, whatever the driver hands back.
  int Write(const std::uint8_t* buffer, int count, int timeoutMs) override {
    if (!Usable(buffer, count)) return 0;
    const auto deadline = api_.Now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int done = 0;
    while (done < count) {
      COMMTIMEOUTS t{};
      t.ReadIntervalTimeout = MAXDWORD;
      // 0 would mean "no time-out at all": the smallest real wait instead.
      t.WriteTotalTimeoutConstant = std::max<DWORD>(MsLeft(deadline), 1);
      DWORD n = 0;
      if (!api_.SetTimeouts(handle_, &t) ||
          !api_.Write(handle_, buffer + done, static_cast<DWORD>(count - done), &n)) {
        Failed();
        break;
      }
      done += static_cast<int>(n);
      if (api_.Now() >= deadline) break;
      if (n == 0) api_.SleepFor(std::chrono::milliseconds(1));
    }
    return done;
  }

  // FlushFileBuffers has no time-out: watch the driver's queue, and flush only once it is empty
  // (then it returns at once). Sleep for the time the queued bytes need on the wire.
  bool Drain(int timeoutMs) override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    const auto deadline = api_.Now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const auto byteTime = std::chrono::microseconds(10'000'000 / std::max<std::uint32_t>(baud_, 1));
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!api_.ClearError(handle_, &errors, &status)) {
        Failed();
        return false;
      }
      if (status.cbOutQue == 0) return api_.Flush(handle_) != FALSE;
      const auto now = api_.Now();
      if (now >= deadline) return false;
      auto pause = std::max<Clock::duration>(byteTime * status.cbOutQue, byteTime);
      pause = std::min<Clock::duration>(pause, deadline - now);
      api_.SleepFor(pause);
    }
  }

  void DiscardInput() override {
    if (handle_ != INVALID_HANDLE_VALUE) api_.Purge(handle_, PURGE_RXCLEAR);
  }
  bool hungUp() const override { return hungUp_; }
  std::string failure() const override { return failure_; }
  Clock::time_point Now() const override { return api_.Now(); }
  void SleepUntil(Clock::time_point t) override {
    const auto now = api_.Now();
    if (t > now) api_.SleepFor(t - now);
  }

 private:
  bool Usable(const std::uint8_t* buffer, int count) {
    failure_.clear();
    return handle_ != INVALID_HANDLE_VALUE && buffer != nullptr && count > 0;
  }

  // Milliseconds left until deadline, rounded up so that a wait never ends early.
  DWORD MsLeft(Clock::time_point deadline) const {
    const auto left = deadline - api_.Now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<decltype(ms)>(ms, 1 << 30));
  }

  // A failed call: the port gone, or another failure whose text ends the wait.
  void Failed() {
    const DWORD error = api_.LastError();
    if (com::MeansPortGone(error)) {
      hungUp_ = true;
    } else {
      failure_ = api_.ErrorText(error);
      if (failure_.empty()) failure_ = "system error " + std::to_string(error);
    }
  }

  // Read time-outs for one ReadFile. ms == 0: return at once with whatever is buffered. ms > 0:
  // return when the asked-for count has arrived, or after ms with what came.
  bool SetReadWait(HANDLE handle, DWORD ms) {
    COMMTIMEOUTS t{};
    if (ms == 0) {
      t.ReadIntervalTimeout = MAXDWORD;
    } else {
      t.ReadTotalTimeoutConstant = std::min<DWORD>(ms, MAXDWORD - 1);
    }
    return api_.SetTimeouts(handle, &t) != FALSE;
  }

  // One ReadFile of up to count bytes waiting at most ms; -1 when a call failed.
  int ReadOnce(std::uint8_t* buffer, int count, DWORD ms) {
    DWORD n = 0;
    if (!SetReadWait(handle_, ms) || !api_.Read(handle_, buffer, static_cast<DWORD>(count), &n)) {
      Failed();
      return -1;
    }
    return static_cast<int>(n);
  }

  ComApi& api_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string path_;
  std::uint32_t baud_ = 0;
  LinkOptions options_;
  bool hungUp_ = false;
  std::string failure_;
};

}  // namespace

std::unique_ptr<ILink> CreateComLink(ComApi& api) {
  return std::make_unique<ComLink>(api);
}

}  // namespace vid::win

namespace vid {

std::unique_ptr<ILink> CreateSystemLink() {
  return win::CreateComLink(win::SystemComApi());
}

}  // namespace vid
