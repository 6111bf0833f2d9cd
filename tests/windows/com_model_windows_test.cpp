// The Windows COM link against a model of what real Windows drivers do where Wine does otherwise:
// WriteFile that returns only as the bytes leave (the in-box UART driver) or enter a small adapter
// buffer, a pulled USB adapter whose every call fails with the errors drivers give, SetCommState
// that refuses or sets another rate, and the DCB and EscapeCommFunction that drive DTR and RTS. The
// model runs on its own clock, so a second of wire time costs none.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/radar_device.h"
#include "platform/radar_device_link.h"
#include "transport/com_port_rules.h"
#include "transport/com_port_windows.h"

namespace {

using namespace std::chrono_literals;
using vid::LinkError;
using vid::ModemLine;
using Clock = vid::win::ComApi::Clock;

HANDLE const kPort = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x5A5A));

class DriverModel final : public vid::win::ComApi {
 public:
  // The shape of the driver.
  std::uint32_t bufferBytes = 0;  // 0: WriteFile returns once the bytes have left
  bool stalled = false;           // the line takes nothing (the device holds it)
  std::optional<DWORD> setStateError;
  std::optional<DWORD> readBackRate;  // what GetCommState reports after SetCommState
  DWORD pullError = 0;                // once pulled, every call fails with this
  int pullAfterWrites = -1;           // pulled right after this many WriteFile calls
  // What the link did.
  DCB state{};
  std::vector<DWORD> escapes;
  int reads = 0;
  int writes = 0;
  std::size_t carried = 0;

  DriverModel() {
    state.DCBlength = sizeof state;
    state.BaudRate = 9600;
    state.fDtrControl = DTR_CONTROL_HANDSHAKE;  // as the port was left: kKeep must not change it
    state.fRtsControl = RTS_CONTROL_TOGGLE;
  }

  std::chrono::nanoseconds Elapsed() const { return now_ - start_; }

  HANDLE Create(const std::wstring& device) override {
    if (device == L"\\\\.\\COM7") return kPort;
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  BOOL GetState(HANDLE, DCB* dcb) override {
    if (Pulled()) return Fail(pullError);
    *dcb = state;
    return TRUE;
  }
  BOOL SetState(HANDLE, DCB* dcb) override {
    if (setStateError) return Fail(*setStateError);
    state = *dcb;
    if (readBackRate) state.BaudRate = *readBackRate;
    return TRUE;
  }
  BOOL SetTimeouts(HANDLE, COMMTIMEOUTS* timeouts) override {
    if (Pulled()) return Fail(pullError);
    timeouts_ = *timeouts;
    return TRUE;
  }
  BOOL Read(HANDLE, void*, DWORD, DWORD* done) override {
    ++reads;
    *done = 0;
    if (Pulled()) return Fail(pullError);
    // Nothing comes: the total time-out passes.
    now_ += std::chrono::milliseconds(timeouts_.ReadTotalTimeoutConstant);
    return TRUE;
  }
  BOOL Write(HANDLE, const void*, DWORD count, DWORD* done) override {
    ++writes;
    *done = 0;
    if (Pulled()) return Fail(pullError);
    const auto byte = std::chrono::nanoseconds(10'000'000'000LL / state.BaudRate);
    const auto budget = std::chrono::milliseconds(timeouts_.WriteTotalTimeoutConstant +
                                                  timeouts_.WriteTotalTimeoutMultiplier * count);
    const auto t0 = now_;
    const auto lineFrom = std::max(busyUntil_, t0);
    DWORD taken = count;
    if (stalled) {
      taken = 0;
    } else {
      // Byte k is taken once fewer than bufferBytes bytes wait before it; with no buffer, once it
      // has left.
      const auto all = lineFrom + byte * count - byte * bufferBytes;
      if (all - t0 > budget) {
        const auto until = t0 + budget + byte * bufferBytes;
        taken = static_cast<DWORD>(std::clamp<long long>((until - lineFrom) / byte, 0, count));
      }
    }
    busyUntil_ = lineFrom + byte * taken;
    const auto end = taken == count ? std::max(t0, busyUntil_ - byte * bufferBytes) : t0 + budget;
    now_ = std::max(now_, end);
    *done = taken;
    carried += taken;
    if (writes == pullAfterWrites) pulled_ = true;
    return TRUE;
  }
  BOOL ClearError(HANDLE, DWORD* errors, COMSTAT* status) override {
    if (Pulled()) return Fail(pullError);
    *errors = 0;
    *status = COMSTAT{};
    return TRUE;
  }
  BOOL Purge(HANDLE, DWORD) override { return Pulled() ? Fail(pullError) : TRUE; }
  BOOL Escape(HANDLE, DWORD function) override {
    escapes.push_back(function);
    return TRUE;
  }
  BOOL Flush(HANDLE) override { return TRUE; }
  void Setup(HANDLE, DWORD, DWORD) override {}
  void Close(HANDLE) override { escapes.push_back(0); }  // 0 marks the close in the record
  DWORD LastError() override { return error_; }
  std::string ErrorText(DWORD error) override { return "system text " + std::to_string(error); }
  Clock::time_point Now() override { return now_; }
  void SleepFor(Clock::duration pause) override { now_ += pause; }

  void Pull() { pulled_ = true; }

 private:
  bool Pulled() const { return pulled_ && pullError != 0; }
  BOOL Fail(DWORD error) {
    error_ = error;
    return FALSE;
  }

  Clock::time_point start_ = Clock::time_point{} + 24h;
  Clock::time_point now_ = start_;
  Clock::time_point busyUntil_ = start_;
  COMMTIMEOUTS timeouts_{};
  DWORD error_ = 0;
  bool pulled_ = false;
};

// The device library over a COM link on the model, port 7.
struct Rig {
  explicit Rig(DriverModel& model)
      : handle(vid::CreateRadarDeviceOverLink(vid::win::CreateComLink(model), [](int n) {
          return n == 7 ? std::optional<std::string>("COM7") : std::nullopt;
        })) {}
  ~Rig() { Tesk_Interface_RadarDevice_Serial_Destroy(handle); }
  bool Open(int baud) {
    return Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, 7, baud, 2, 0, 0, 150) != 0;
  }
  TESK_DEVICE_HANDLE handle;
};

std::chrono::nanoseconds WireTime(int bytes, int baud) {
  return std::chrono::nanoseconds(bytes * 10'000'000'000LL / baud);
}

// A push data packet (1033 bytes) with its 100 ms time-out, as WriteBytes sends it: whole on every
// shape of driver, within its wire time and the time-out. The mandated 100 ms alone would carry 96
// bytes at 9600 on the in-box driver.
TEST(ComLinkModel, WritesGoOutWholeWithinTheirWireTime) {
  constexpr int kPacket = 1033;
  const std::vector<std::uint8_t> packet(kPacket, 0x33);
  for (const int baud : {9600, 115200}) {
    for (const std::uint32_t buffer : {0u, 64u, 4096u}) {
      SCOPED_TRACE(std::to_string(baud) + " baud, buffer " + std::to_string(buffer));
      DriverModel model;
      model.bufferBytes = buffer;
      Rig rig(model);
      ASSERT_TRUE(rig.Open(baud));
      const auto start = model.Elapsed();
      EXPECT_EQ(rig.handle->WriteBytes(packet.data(), kPacket, 100), kPacket);
      const auto took = model.Elapsed() - start;
      EXPECT_LE(took, WireTime(kPacket, baud) + 100ms);
      if (buffer == 0) {
        EXPECT_GE(took + 1us, WireTime(kPacket, baud));  // the model's byte time is whole ns
      }
    }
  }
  DriverModel model;
  std::unique_ptr<vid::ILink> link = vid::win::CreateComLink(model);
  ASSERT_EQ(link->Open("COM7", 9600), LinkError::kNone);
  EXPECT_EQ(link->Write(packet.data(), kPacket, 100), 96);
}

// A line that takes nothing: the write ends at its budget, not in a loop without end.
TEST(ComLinkModel, AStalledLineEndsTheWriteAtItsBudget) {
  DriverModel model;
  model.stalled = true;
  Rig rig(model);
  ASSERT_TRUE(rig.Open(9600));
  const std::vector<std::uint8_t> frame(4111, 0x44);
  const auto start = model.Elapsed();
  EXPECT_EQ(rig.handle->WriteBytes(frame.data(), static_cast<int>(frame.size()), 2000), 0);
  const auto took = model.Elapsed() - start;
  const auto budget = std::chrono::milliseconds(vid::WriteBudgetMs(4111, 9600, 2000));
  EXPECT_GE(took, budget);
  EXPECT_LE(took, budget + 2ms);
  EXPECT_LE(model.writes, 3);
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(rig.handle), TeskDeviceError::kIoError);
}

// A pulled adapter: the driver's error ends the command's wait at once as a lost port, where a
// ReadFile that fails and reads 0 used to spin until the time-out and say "no answer". An error
// that does not mean the port went ends the wait too, with the system's text.
TEST(ComLinkModel, APulledAdapterEndsTheWaitAtOnce) {
  struct Row {
    DWORD error;
    TeskDeviceError reported;
  };
  const Row rows[] = {
      {ERROR_OPERATION_ABORTED, TeskDeviceError::kLinkLost},
      {ERROR_SEM_TIMEOUT, TeskDeviceError::kLinkLost},
      {vid::com::kErrorNoSuchDevice, TeskDeviceError::kLinkLost},
      {ERROR_DEVICE_NOT_CONNECTED, TeskDeviceError::kLinkLost},
      {ERROR_BAD_COMMAND, TeskDeviceError::kLinkLost},
      {ERROR_IO_DEVICE, TeskDeviceError::kPortFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    DriverModel model;
    model.pullError = row.error;
    model.pullAfterWrites = 1;  // the command goes out, then the adapter is gone
    Rig rig(model);
    ASSERT_TRUE(rig.Open(115200));
    const auto start = model.Elapsed();
    EXPECT_NE(Tesk_Interface_RadarDevice_Protocol_SendCommand(rig.handle, 96, nullptr, 0, nullptr,
                                                              nullptr, 3500),
              0);
    EXPECT_LT(model.Elapsed() - start, 10ms);
    EXPECT_LE(model.reads, 2);
    EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(rig.handle), row.reported);
    if (row.reported == TeskDeviceError::kPortFailed) {
      EXPECT_EQ(std::string(Tesk_Interface_RadarDevice_GetLastErrorText(rig.handle)),
                "COM7: system text " + std::to_string(row.error));
    }
  }
}

// The rate is read back: a driver that refuses it, fails otherwise or sets another says so, with
// the system's text; GetCommState, not the file type, decides what is a serial port.
TEST(ComLinkModel, TheRateIsReadBackAndFailuresSayWhy) {
  struct Row {
    const char* name;
    std::optional<DWORD> setStateError;
    std::optional<DWORD> readBack;
    LinkError error;
    std::string why;
  };
  const Row rows[] = {
      {"Set", std::nullopt, std::nullopt, LinkError::kNone, ""},
      {"Refused", ERROR_INVALID_PARAMETER, std::nullopt, LinkError::kUnsupportedBaud,
       "the driver refuses 256000 baud"},
      {"OtherFailure", ERROR_GEN_FAILURE, std::nullopt, LinkError::kIoError,
       "setting 256000 baud failed: system text 31"},
      {"AnotherRate", std::nullopt, 38400, LinkError::kUnsupportedBaud,
       "the driver set 38400 baud for 256000 baud"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DriverModel model;
    model.setStateError = row.setStateError;
    model.readBackRate = row.readBack;
    std::unique_ptr<vid::ILink> link = vid::win::CreateComLink(model);
    EXPECT_EQ(link->Open("COM7", 256000), row.error);
    EXPECT_EQ(link->IsOpen(), row.error == LinkError::kNone);
    EXPECT_EQ(link->failure(), row.why);
  }
}

// DTR and RTS: the DCB's control and EscapeCommFunction at the open, the drop of the kOn lines at
// the close; kKeep leaves the DCB's setting as the port had it and sends nothing.
TEST(ComLinkModel, ModemLinesFollowTheOptions) {
  struct Row {
    ModemLine dtr;
    ModemLine rts;
    DWORD dtrControl;
    DWORD rtsControl;
    std::vector<DWORD> escapes;  // 0: the close
  };
  const Row rows[] = {
      {ModemLine::kOn,
       ModemLine::kOn,
       DTR_CONTROL_ENABLE,
       RTS_CONTROL_ENABLE,
       {SETDTR, SETRTS, CLRDTR, CLRRTS, 0}},
      {ModemLine::kOff,
       ModemLine::kOff,
       DTR_CONTROL_DISABLE,
       RTS_CONTROL_DISABLE,
       {CLRDTR, CLRRTS, 0}},
      {ModemLine::kKeep,
       ModemLine::kOn,
       DTR_CONTROL_HANDSHAKE,
       RTS_CONTROL_ENABLE,
       {SETRTS, CLRRTS, 0}},
      {ModemLine::kKeep, ModemLine::kKeep, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_TOGGLE, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(vid::ModemLineName(row.dtr)) + "/" + vid::ModemLineName(row.rts));
    DriverModel model;
    std::unique_ptr<vid::ILink> link = vid::win::CreateComLink(model);
    ASSERT_EQ(link->Open("COM7", 9600, {row.dtr, row.rts}), LinkError::kNone);
    EXPECT_EQ(model.state.fDtrControl, row.dtrControl);
    EXPECT_EQ(model.state.fRtsControl, row.rtsControl);
    link->Close();
    EXPECT_EQ(model.escapes, row.escapes);
  }
}

}  // namespace
