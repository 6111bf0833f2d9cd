// The tool's device library against the in-process virtual device over a real pseudo-terminal:
// commands, statuses, recovery from channel faults, baud rate, hang-up, reopening, linking, pacing,
// the port that goes away while the device restarts, and a device that stops reading.
#include "sim/virtual_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device/response_handler.h"
#include "platform/command_channel.h"
#include "platform/radar_device.h"
#include "transport/port_list.h"
#include "sim/command_device.h"

namespace vid::sim {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Drives the tool's serial calls against a device running in the same process, then compares what
// the caller got with what the device counted. Fixture tests follow one path: fill in
// DeviceOptions, start the device and register its terminal as a numbered port, open that number,
// send commands, and read the device's statistics. The link and port-loss tests build their own
// device and handle instead, because they reach the port through a symbolic link in a temporary
// folder. Faults and delays are set before the start, so later steps rely on the order in which
// messages are sent. Timing checks take their start point before the action they measure.
struct Result {
  std::uint16_t status = 0;
  std::uint32_t value = 0;
};

// Keeps fractions of a millisecond, so limits such as 29.2 ms can be compared without rounding.
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One virtual device and one tool handle on it.
class DeviceSession : public ::testing::Test {
 protected:
  // The handle goes first, so the port is closed before the device behind it stops and its alias
  // is dropped. Both checks matter: device_ is null if StartDevice never ran, and port_ is 0 when
  // no alias is registered, as after the loop that cleans up for itself.
  ~DeviceSession() override {
    Tesk_Interface_RadarDevice_Serial_Destroy(handle_);
    if (device_) device_->Stop();
    if (port_ != 0) UnregisterSerialPortAlias(port_);
  }

  // A failed ASSERT here returns from this helper and not from the test, so callers go on to
  // assert that the port opens. Calling it again replaces device_ and port_, so the earlier alias
  // must be unregistered first.
  void StartDevice(DeviceOptions options = {}) {
    device_ = std::make_unique<VirtualDevice>(std::move(options));
    ASSERT_TRUE(device_->Start()) << device_->error();
    port_ = RegisterSerialPortAlias(device_->slavePath());
    ASSERT_NE(port_, 0);
  }

  // May be called on a handle that is already open: the baud-rate and reset tests reopen this way
  // without closing first.
  bool Open(int baud = 256000) {
    return Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle_, port_, baud, 2, 0, 0, 150) != 0;
  }

  // Sends a command without payload and lets ResponseHandler write the answer's number into
  // result.value. The value starts at 0 and stays so if nothing is written, so a test that expects
  // 0 has to look at the status too.
  Result Command(std::uint16_t code, int timeoutMs = 3500) {
    Result result;
    result.status = Tesk_Interface_RadarDevice_Protocol_SendCommand(
        handle_, code, nullptr, 0, ResponseHandler, &result.value, timeoutMs);
    return result;
  }

  // Returns a copy, so a test can hold one snapshot while further commands change the counters. It
  // dereferences device_ unchecked and therefore needs StartDevice first.
  DeviceStats Stats() const { return device_->stats(); }

  std::unique_ptr<VirtualDevice> device_;
  // Created with the fixture, so the destructor has a handle to destroy even when a test fails
  // before opening the port.
  TESK_DEVICE_HANDLE handle_ = Tesk_Interface_RadarDevice_Serial_Create();
  int port_ = 0;
};

TEST_F(DeviceSession, AnswersEveryQueryInAndOutOfCommandMode) {
  DeviceOptions options;
  // These values differ from the defaults that other tests see (mode 2, id 0x52414452), so a
  // default answer cannot pass for a configured one.
  options.runningMode = 4;
  options.deviceId = 0x1A2B;
  // Bit 31 is set, so the mask would show any loss or sign change in the top bit on its way to the
  // caller.
  options.partitionMask = 0x80000005;
  StartDevice(options);
  ASSERT_TRUE(Open());

  EXPECT_EQ(Tesk_Interface_RadarDevice_StartCmdMode(handle_, 2, 150), 1);
  EXPECT_TRUE(Stats().inCommandMode);
  const Result mode = Command(channel::kCodeRunningMode);
  const Result id = Command(channel::kCodeDeviceId);
  const Result mask = Command(channel::kCodePartitions);
  EXPECT_EQ(mode.status, 0);
  EXPECT_EQ(mode.value, 4u);
  EXPECT_EQ(id.status, 0);
  EXPECT_EQ(id.value, 0x1A2Bu);
  EXPECT_EQ(mask.status, 0);
  EXPECT_EQ(mask.value, 0x80000005u);
  EXPECT_EQ(Tesk_Interface_RadarDevice_StopCmdMode(handle_), 1);

  const DeviceStats stats = Stats();
  EXPECT_FALSE(stats.inCommandMode);
  EXPECT_EQ(stats.framesByCode.at(channel::kCodeEnterCommandMode), 1u);
  EXPECT_EQ(stats.framesByCode.at(channel::kCodeLeaveCommandMode), 1u);
  EXPECT_EQ(stats.framesByCode.at(channel::kCodeRunningMode), 1u);
  EXPECT_EQ(stats.duplicates, 0u);
  // Entry, three queries and exit make five answers. Together with zero duplicates this shows that
  // no command had to be repeated.
  EXPECT_EQ(stats.repliesSent, 5u);
  EXPECT_EQ(stats.baud, 256000u);
  // Without the requirement the queries need no command mode.
  EXPECT_EQ(Command(channel::kCodeDeviceId).value, 0x1A2Bu);
}

TEST_F(DeviceSession, RefusalsReachTheCallerAsTheirStatus) {
  DeviceOptions options;
  options.requireCommandMode = true;
  // An override changes the status in the answer. The entry override below leaves the device's own
  // change of mode in effect, which the later query relies on.
  options.statusOverrides[channel::kCodePartitions] = 7;
  options.statusOverrides[channel::kCodeEnterCommandMode] = 3;
  StartDevice(options);
  ASSERT_TRUE(Open());

  EXPECT_EQ(Command(channel::kCodeRunningMode).status, kStatusNotInCommandMode);
  // Sent outside command mode as well, yet the unknown code is what gets reported: that check wins
  // over the one for command mode.
  EXPECT_EQ(Command(0x0077).status, kStatusUnknownCode);
  // A refused command-mode entry is an answer: no retry, and the tool reports failure.
  const auto start = Clock::now();
  EXPECT_EQ(Tesk_Interface_RadarDevice_StartCmdMode(handle_, 2, 150), 0);
  EXPECT_LT(MsSince(start), 100.0);
  // The device entered command mode all the same; only its answer said otherwise.
  EXPECT_EQ(Command(channel::kCodeRunningMode).status, 0);
  EXPECT_EQ(Command(channel::kCodePartitions).status, 7);
  // A single frame proves there was no retry, which the short elapsed time alone only suggests.
  EXPECT_EQ(Stats().framesByCode.at(channel::kCodeEnterCommandMode), 1u);
}

TEST_F(DeviceSession, SoftwareResetRunsTheBootLoaderAfterItsDelay) {
  DeviceOptions options;
  options.resetDelayMs = 300;
  StartDevice(options);
  ASSERT_TRUE(Open());
  ASSERT_EQ(Tesk_Interface_RadarDevice_StartCmdMode(handle_, 2, 150), 1);
  // Establishes mode 2 before the reset, so that mode 1 afterwards is a real change. It is also
  // the first of the two running-mode frames counted at the end.
  ASSERT_EQ(Command(channel::kCodeRunningMode).value, 2u);

  const auto reset = Clock::now();
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(
                handle_, channel::kCodeSoftwareReset, nullptr, 0),
            0);
  // The reset is counted when it begins, not when the reboot is over. That leaves most of the 300
  // ms delay for the next query, whose 100 ms limit must run out while the device is still deaf.
  ASSERT_TRUE(device_->WaitFor([](const DeviceStats& s) { return s.resets == 1; }, 2s));
  // Rebooting: deaf, and nothing it hears now counts after the reboot.
  EXPECT_EQ(Command(channel::kCodeRunningMode, 100).status, kTeskNoAnswer);
  EXPECT_FALSE(Stats().inCommandMode);
  ASSERT_TRUE(device_->WaitFor([](const DeviceStats& s) { return s.runningMode == 1; }, 2s));
  // The clock was started before the reset was sent, so the full delay must lie inside this span.
  EXPECT_GE(MsSince(reset), 300.0);

  ASSERT_TRUE(Open());  // as the download does after its pause
  const Result mode = Command(channel::kCodeRunningMode);
  EXPECT_EQ(mode.status, 0);
  EXPECT_EQ(mode.value, 1u);
  const DeviceStats stats = Stats();
  // No entry command was sent after the reset, so the boot loader comes up with command mode
  // already on, although it was off during the reboot.
  EXPECT_TRUE(stats.inCommandMode);
  EXPECT_EQ(stats.framesByCode.at(channel::kCodeSoftwareReset), 1u);
  // Three queries were sent but two are counted: the one before the reset and the one after the
  // reboot. The one sent during the reboot left no trace.
  EXPECT_EQ(stats.framesByCode.at(channel::kCodeRunningMode),
            2u);  // the one heard before the reset
}

TEST_F(DeviceSession, Code102HandsTheLineToTheDeviceRequestedLoader) {
  StartDevice();
  ASSERT_TRUE(Open());
  ASSERT_EQ(Command(channel::kCodeRunningMode).status, 0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(
                handle_, channel::kCodeStartPullLoader, nullptr, 0),
            0);
  // The command is sent without waiting for an answer, so the test has to wait for the switch
  // itself before it probes the line.
  ASSERT_TRUE(device_->WaitFor(
      [](const DeviceStats& s) {
        return s.personality == PersonalityName(PersonalityKind::kPullLoader);
      },
      2s));
  EXPECT_EQ(Command(channel::kCodeRunningMode, 300).status, kTeskNoAnswer);
  const DeviceStats stats = Stats();
  EXPECT_EQ(stats.personalitySwitches, 1u);
  // The one answer belongs to the query before the switch. Neither the loader command nor the
  // query after it was answered.
  EXPECT_EQ(stats.repliesSent, 1u);
}

// Expected counts of running-mode frames as the device saw them. A retry after a lost answer is a
// second frame and a duplicate; a retry after a lost command is the first frame the device ever
// sees.
struct FaultCase {
  const char* name;
  Fault fault;  // on message 2: the answer to (or, for ignore, the frame of) the running mode
  std::uint64_t framesSeen;
  std::uint64_t duplicates;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class RecoveredFault : public DeviceSession, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RecoveredFault, RetryGetsTheAnswerAndTheDeviceActsOnce) {
  DeviceOptions options;
  options.faults = {GetParam().fault};
  StartDevice(options);
  ASSERT_TRUE(Open());
  // This exchange is message 1, which is what makes the running-mode query message 2, where the
  // faults are set. Another command in between would move the fault to the wrong exchange.
  ASSERT_EQ(Tesk_Interface_RadarDevice_StartCmdMode(handle_, 2, 150), 1);

  const Result mode = Command(channel::kCodeRunningMode);
  EXPECT_EQ(mode.status, 0);
  EXPECT_EQ(mode.value, 2u);
  // Leftovers of the faulty exchange, such as garbage or a late answer, must not be taken for the
  // device id.
  EXPECT_EQ(Command(channel::kCodeDeviceId).value,
            0x52414452u);  // the line is clean again afterwards
  const DeviceStats stats = Stats();
  EXPECT_EQ(stats.framesByCode.at(channel::kCodeRunningMode), GetParam().framesSeen);
  EXPECT_EQ(stats.duplicates, GetParam().duplicates);
}

// The counts follow from where the exchange breaks. A dropped or damaged answer gives 2 frames and
// 1 duplicate, and so does one delayed by 250 ms, since the tool asks again after 150 ms. An
// ignored command gives 1 and 0, because the first frame was never counted. Garbage also gives 1
// and 0: the tool finds the answer behind the 32 bytes without asking again.
INSTANTIATE_TEST_SUITE_P(
    Faults, RecoveredFault,
    ::testing::Values(FaultCase{"DroppedReply", Fault::Drop(2), 2, 1},
                      FaultCase{"CorruptedReply", Fault::Corrupt(2), 2, 1},
                      FaultCase{"CorruptedCrc", Fault{FaultKind::kCorruptReply, 2, 2, 16}, 2, 1},
                      FaultCase{"LostCommand", Fault::Ignore(2), 1, 0},
                      FaultCase{"GarbageBeforeReply", Fault::Garbage(2, 32), 1, 0},
                      FaultCase{"DelayedBeyondOneAttempt", Fault::Delay(250, 2, 2), 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceSession, SilenceFailsWithinTheTimeOut) {
  DeviceOptions options;
  options.faults = {Fault::Silence()};
  StartDevice(options);
  ASSERT_TRUE(Open());
  const auto start = Clock::now();
  EXPECT_EQ(Command(channel::kCodeRunningMode, 600).status, kTeskNoAnswer);
  const double elapsed = MsSince(start);
  EXPECT_GE(elapsed, 600.0);
  // The margin of 300 ms allows for an attempt in progress and for scheduling, while still showing
  // that the 600 ms limit holds for all attempts together.
  EXPECT_LT(elapsed, 900.0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(handle_), TeskDeviceError::kNoAnswer);
  EXPECT_GE(Stats().framesByCode.at(channel::kCodeRunningMode), 2u);  // it kept asking
  EXPECT_EQ(Stats().repliesSent, 0u);
}

struct Body {
  std::vector<std::uint8_t> bytes;
};

// Accepts any length and keeps the whole body, status bytes included. Returning 0 makes the send
// call report success, where ResponseHandler would refuse these lengths.
std::uint16_t KeepBody(void* /*reserved*/, const std::uint8_t* data, int count, void* user) {
  static_cast<Body*>(user)->bytes.assign(data, data + count);
  return 0;
}

TEST_F(DeviceSession, AnswerOfAnotherLengthReachesTheCallbackWhole) {
  // The usual answer body is 6 bytes (17 less the overhead of 11), so 4 and 9 try one that is too
  // short and one that is too long.
  for (const std::size_t length : {std::size_t{4}, std::size_t{9}}) {
    SCOPED_TRACE(length);
    DeviceOptions options;
    options.answerLength = length;
    // Four different bytes make both the byte order and the cut-off point visible in the body.
    options.runningMode = 0x04030201;
    StartDevice(options);
    ASSERT_TRUE(Open());
    Body body;
    EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(handle_, channel::kCodeRunningMode,
                                                              nullptr, 0, KeepBody, &body, 3500),
              0);
    // Two status bytes, then 0x04030201 with its low byte first, then zero filling up to 9 bytes.
    // Cut to length 4, this leaves 0, 0, 1, 2.
    std::vector<std::uint8_t> expected = {0, 0, 1, 2, 3, 4, 0, 0, 0};
    expected.resize(length);
    EXPECT_EQ(body.bytes, expected);
    // A marker no answer here contains, to show that a refused answer leaves the caller's variable
    // untouched.
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(
                  handle_, channel::kCodeRunningMode, nullptr, 0, ResponseHandler, &value, 3500),
              kBadAnswerLength);
    EXPECT_EQ(value, 0xDEADBEEFu);
    // Each round starts a new device on the same handle, so the old port is closed and its alias
    // dropped here. Clearing port_ keeps the destructor from unregistering the last one twice;
    // Stop, however, is called again there and must bear it.
    Tesk_Interface_RadarDevice_Serial_Close(handle_);
    UnregisterSerialPortAlias(port_);
    port_ = 0;
    device_->Stop();
  }
}

TEST_F(DeviceSession, ListensOnlyAtTheExpectedBaudRate) {
  DeviceOptions options;
  options.expectedBaud = 256000;
  StartDevice(options);
  ASSERT_TRUE(Open(115200));
  EXPECT_EQ(Command(channel::kCodeRunningMode, 400).status, kTeskNoAnswer);
  DeviceStats stats = Stats();
  EXPECT_EQ(stats.baud, 115200u);
  EXPECT_GT(stats.bytesRefused, 0u);
  // Uses count() because at() would throw for a code the device has never heard.
  EXPECT_EQ(stats.framesByCode.count(channel::kCodeRunningMode), 0u);

  ASSERT_TRUE(Open(256000));
  EXPECT_EQ(Command(channel::kCodeRunningMode).value, 2u);
  EXPECT_EQ(Stats().baud, 256000u);
}

TEST_F(DeviceSession, SecondOpenOfThePortIsRefused) {
  StartDevice();
  ASSERT_TRUE(Open());
  TESK_DEVICE_HANDLE second = Tesk_Interface_RadarDevice_Serial_Create();
  EXPECT_EQ(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(second, port_, 256000, 2, 0, 0, 150),
            0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(second), TeskDeviceError::kPortBusy);
  // Destroying the refused handle must not release or disturb the port that the first handle
  // holds.
  Tesk_Interface_RadarDevice_Serial_Destroy(second);
  EXPECT_EQ(Command(channel::kCodeRunningMode).value, 2u);  // the first is unharmed
}

TEST_F(DeviceSession, HangUpMidSessionFailsTheToolAtOnce) {
  DeviceOptions options;
  // The answer to command-mode entry (17 bytes) goes out whole; the next answer hangs up.
  options.faults = {Fault::HangUpAfter(channel::kOverhead + 6)};
  StartDevice(options);
  ASSERT_TRUE(Open());
  ASSERT_EQ(Tesk_Interface_RadarDevice_StartCmdMode(handle_, 2, 150), 1);

  const auto start = Clock::now();
  EXPECT_NE(Command(channel::kCodeRunningMode, 3500).status, 0);
  // Well inside one attempt (150 ms): the tool must notice the hang-up, not wait it out.
  EXPECT_LT(MsSince(start), 100.0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(handle_), TeskDeviceError::kLinkLost);
  EXPECT_TRUE(Stats().hungUp);
  EXPECT_EQ(Stats().bytesOut, channel::kOverhead + 6);
  // The lost link must stay lost: a later command has to fail just as fast, not wait for its 3500
  // ms.
  const auto again = Clock::now();
  EXPECT_NE(Command(channel::kCodeDeviceId, 3500).status, 0);
  EXPECT_LT(MsSince(again), 100.0);
}

TEST_F(DeviceSession, SurvivesTheToolClosingAndReopeningAtAnyRate) {
  StartDevice();
  for (const int baud : {256000, 9600, 921600, 256000}) {
    SCOPED_TRACE(baud);
    ASSERT_TRUE(Open(baud));
    EXPECT_EQ(Command(channel::kCodeRunningMode).value, 2u);
    EXPECT_EQ(Stats().baud, static_cast<std::uint32_t>(baud));
    Tesk_Interface_RadarDevice_Serial_Close(handle_);
  }
  // Four rounds, one query each. The counters run on across closing and reopening, because the
  // device itself never restarts.
  EXPECT_EQ(Stats().framesByCode.at(channel::kCodeRunningMode), 4u);
}

// Owns a unique folder for port links. If it cannot be created the path stays empty, so tests
// check that first. The destructor uses the error-code form of remove_all, so a failed removal
// does not throw.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/vid-sim-ports-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(VirtualDeviceLink, TakesTheFirstFreeNumberAndRemovesItsLinkOnStop) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string taken = folder.path() + "/COM7";
  // A plain file is enough to occupy number 7. The temporary stream is closed at the end of this
  // statement, so the file exists before LinkAs looks.
  std::ofstream(taken) << "someone else's";

  VirtualDevice device;
  EXPECT_EQ(device.LinkAs(folder.path(), 7), 0);  // not started
  ASSERT_TRUE(device.Start()) << device.error();
  const int number = device.LinkAs(folder.path(), 7);
  ASSERT_EQ(number, 8) << device.error();
  const std::string link = folder.path() + "/COM8";
  EXPECT_EQ(device.linkPath(), link);
  EXPECT_EQ(std::filesystem::read_symlink(link), device.slavePath());

  // Port numbers are now looked up in this folder, so opening number 8 follows COM8 to the
  // device's terminal. No alias is registered in this test.
  SetSerialPortFolder(folder.path());
  TESK_DEVICE_HANDLE handle = Tesk_Interface_RadarDevice_Serial_Create();
  EXPECT_NE(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, 8, 256000, 2, 0, 0, 150), 0);
  std::uint32_t value = 0;
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(handle, channel::kCodeDeviceId, nullptr,
                                                            0, ResponseHandler, &value, 3500),
            0);
  EXPECT_EQ(value, 0x52414452u);
  Tesk_Interface_RadarDevice_Serial_Destroy(handle);
  SetSerialPortFolder("");

  device.Stop();
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  // Stop removes the device's own link and must leave the foreign file that held number 7.
  EXPECT_TRUE(std::filesystem::exists(taken));
  EXPECT_EQ(device.linkPath(), "");
}

// Link numbers from 900 are no kernel port's and no alias's: while the link is gone, the number
// must name nothing at all.
constexpr int kFirstLinkNumber = 900;

bool PortGone(const DeviceStats& s) {
  return s.portGone;
}
// portGone is also false before the first loss, so the loss count is needed to tell a returned
// port from one that never left.
bool PortBack(const DeviceStats& s) {
  return s.portLosses > 0 && !s.portGone;
}

// An empty backAfterMs means the port never returns. That is different from 0, which means it
// returns without a gap.
struct LossCase {
  const char* name;
  std::optional<std::uint32_t> backAfterMs;
};

void PrintTo(const LossCase& c, std::ostream* os) {
  *os << c.name;
}

class PortLossOnReset : public ::testing::TestWithParam<LossCase> {};

TEST_P(PortLossOnReset, OpenPortHangsUpAndTheNameNamesNothingUntilItIsBack) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  DeviceOptions options;
  // Far shorter than the 500 ms gap, so the reboot is over by the time the port returns and the
  // query then finds mode 1.
  options.resetDelayMs = 50;
  options.portLoss = {.onReset = true, .onPullLoader = false, .backAfterMs = GetParam().backAfterMs};
  VirtualDevice device(options);
  ASSERT_TRUE(device.Start()) << device.error();
  const int number = device.LinkAs(folder.path(), kFirstLinkNumber);
  ASSERT_EQ(number, kFirstLinkNumber) << device.error();
  const std::string link = device.linkPath();
  SetSerialPortFolder(folder.path());
  TESK_DEVICE_HANDLE handle = Tesk_Interface_RadarDevice_Serial_Create();
  auto open = [&] {
    return Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, number, 256000, 2, 0, 0, 150);
  };
  auto runningMode = [&](Result& result) {
    result.status = Tesk_Interface_RadarDevice_Protocol_SendCommand(
        handle, channel::kCodeRunningMode, nullptr, 0, ResponseHandler, &result.value, 1000);
  };
  ASSERT_NE(open(), 0);
  ASSERT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(
                handle, channel::kCodeSoftwareReset, nullptr, 0),
            0);
  ASSERT_TRUE(device.WaitFor(PortGone, 2s));

  const auto start = Clock::now();
  Result result;
  runningMode(result);
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(handle), TeskDeviceError::kLinkLost);
  EXPECT_LT(MsSince(start), 100.0);  // a hang-up, not a time-out
  EXPECT_EQ(device.slavePath(), "");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  // The device still remembers the link's path while the link is off the disk, and the port comes
  // back under that same name.
  EXPECT_EQ(device.linkPath(), link);
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(handle), TeskDeviceError::kNoSuchPort);
  // With the port gone there is no terminal to link to, so the request fails just as it does
  // before Start.
  EXPECT_EQ(device.LinkAs(folder.path(), kFirstLinkNumber), 0);

  if (GetParam().backAfterMs) {
    ASSERT_TRUE(device.WaitFor(PortBack, 3s));
    // The clock started after the loss had been noticed, so part of the gap may already have
    // passed. For 500 ms the test asks for at least 400.
    EXPECT_GE(MsSince(start), 0.8 * *GetParam().backAfterMs);
    EXPECT_EQ(std::filesystem::read_symlink(link), device.slavePath());
    // The old descriptor was hung up for good, so the tool has to open the number again to reach
    // the new terminal.
    ASSERT_NE(open(), 0);
    runningMode(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.value, 1u);  // rebooted into the boot loader meanwhile
  } else {
    // Success here is the wait running out: 600 ms is longer than the gap in the other case.
    EXPECT_FALSE(device.WaitFor(PortBack, 600ms));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
  }
  const DeviceStats stats = device.stats();
  EXPECT_EQ(stats.portLosses, 1u);
  EXPECT_EQ(stats.resets, 1u);
  Tesk_Interface_RadarDevice_Serial_Destroy(handle);
  SetSerialPortFolder("");
  device.Stop();
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(device.linkPath(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PortLossOnReset,
                         ::testing::Values(LossCase{"BackAfter500Ms", 500},
                                           LossCase{"NeverBack", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a gap the name leads to a port throughout, but the open one still hangs up; and only
// the restarts the options name take the port away.
TEST(PortLossOnPullLoader, NewPortIsLinkedBeforeTheOldOneCloses) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  DeviceOptions options;
  options.resetDelayMs = 50;
  // Only the switch to the loader takes the port away here, and 0 asks for the replacement at
  // once.
  options.portLoss = {.onReset = false, .onPullLoader = true, .backAfterMs = 0};
  VirtualDevice device(options);
  ASSERT_TRUE(device.Start()) << device.error();
  const int number = device.LinkAs(folder.path(), kFirstLinkNumber);
  ASSERT_NE(number, 0) << device.error();
  const std::string before = device.slavePath();
  SetSerialPortFolder(folder.path());
  TESK_DEVICE_HANDLE handle = Tesk_Interface_RadarDevice_Serial_Create();
  ASSERT_NE(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, number, 256000, 2, 0, 0, 150),
            0);
  std::uint32_t mode = 0;
  auto runningMode = [&] {
    return Tesk_Interface_RadarDevice_Protocol_SendCommand(
        handle, channel::kCodeRunningMode, nullptr, 0, ResponseHandler, &mode, 1000);
  };

  ASSERT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(
                handle, channel::kCodeSoftwareReset, nullptr, 0),
            0);
  ASSERT_TRUE(device.WaitFor([](const DeviceStats& s) { return s.runningMode == 1; }, 2s));
  EXPECT_EQ(runningMode(), 0);  // the same descriptor, through the reset
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(device.stats().portLosses, 0u);

  ASSERT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(
                handle, channel::kCodeStartPullLoader, nullptr, 0),
            0);
  ASSERT_TRUE(
      device.WaitFor([](const DeviceStats& s) { return s.portLosses == 1 && !s.portGone; }, 2s));
  const std::string after = device.slavePath();
  // The paths must differ because the old terminal was still open when the new one was made. Had
  // it been closed first, the system could have handed out the same name again.
  EXPECT_NE(after, before);
  EXPECT_EQ(std::filesystem::read_symlink(device.linkPath()), after);
  EXPECT_NE(runningMode(), 0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(handle), TeskDeviceError::kLinkLost);

  // The loader is on the new port, at 9600.
  ASSERT_NE(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, number, 9600, 2, 0, 0, 150), 0);
  // The handle reports the terminal the link leads to, which proves that this open reached the new
  // port and not the old one.
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetPortPath(handle), after);
  const std::uint8_t startRequest[] = {0xAA, 0x55, 0x01, 0x00, 0x06, 0x42, 0xF2};
  // Written as raw bytes, because the loader does not answer the command frames that SendCommand
  // builds.
  ASSERT_EQ(handle->WriteBytes(startRequest, sizeof startRequest, 1000),
            static_cast<int>(sizeof startRequest));
  std::uint8_t accepted[7] = {};
  EXPECT_EQ(handle->ReadBytes(accepted, sizeof accepted, 2000, 1), 7);
  EXPECT_EQ(accepted[4], 1);  // start accepted
  EXPECT_FALSE(device.stats().portGone);

  Tesk_Interface_RadarDevice_Serial_Destroy(handle);
  SetSerialPortFolder("");
}

TEST_F(DeviceSession, StalledReadingMakesALongWriteFallShort) {
  DeviceOptions options;
  // Reading stops for 1000 ms after the first answer, so the query below both checks the line and
  // starts the stall.
  options.faults = {Fault::StallAfter(1, 1000)};
  StartDevice(options);
  // A write's budget holds its wire time: at 4 Mbaud 100 KB need 250 ms, well within the stall.
  ASSERT_TRUE(Open(4000000));
  ASSERT_EQ(Command(channel::kCodeRunningMode).value, 2u);  // reply 1: the device stops reading now

  std::vector<std::uint8_t> bytes(100000, 0x11);
  const int written = handle_->WriteBytes(bytes.data(), static_cast<int>(bytes.size()), 100);
  // The terminal's buffer takes some bytes without a reader and then fills up, so the write ends
  // between nothing and everything.
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int>(bytes.size()));
  EXPECT_EQ(Stats().bytesIn, channel::kOverhead);  // nothing read yet
  // Once the pause is over, what was written arrives, and the line works again.
  EXPECT_TRUE(device_->WaitFor(
      [&](const DeviceStats& s) {
        return s.bytesIn == channel::kOverhead + static_cast<std::uint64_t>(written);
      },
      2s));
  // The device has to get past the filler bytes and still recognise the next command frame.
  EXPECT_EQ(Command(channel::kCodeDeviceId).value, 0x52414452u);
}

TEST_F(DeviceSession, PacedExchangesTakeAtLeastTheirWireTime) {
  DeviceOptions options;
  // A pseudo-terminal moves data at memory speed whatever its baud rate, so without pacing these
  // exchanges would take almost no time.
  options.pace = true;
  StartDevice(options);
  constexpr int kBaud = 256000;
  constexpr int kExchanges = 40;
  ASSERT_TRUE(Open(kBaud));
  // One exchange before the clock starts keeps first-use costs out of the measurement.
  ASSERT_EQ(Command(channel::kCodeRunningMode).status, 0);

  const auto start = Clock::now();
  for (int i = 0; i < kExchanges; ++i) ASSERT_EQ(Command(channel::kCodeRunningMode).value, 2u);
  const double elapsed = MsSince(start);
  // Each exchange moves an 11-byte command and a 17-byte answer at 10 bits a byte.
  const double wire =
      kExchanges * (channel::kOverhead + channel::kOverhead + 6) * 10 * 1000.0 / kBaud;
  // 40 exchanges of 28 bytes at 10 bits each take 43.75 ms at 256000 baud, so the accepted range
  // is 43.75 to 231.25 ms. The upper limit is loose to allow for scheduling.
  EXPECT_GE(elapsed, wire);
  EXPECT_LT(elapsed, 3 * wire + 100);
  // Stores both figures in the test report, so drift can be seen while the test still passes.
  RecordProperty("paced_ms", std::to_string(elapsed));
  RecordProperty("wire_ms", std::to_string(wire));
}

TEST_F(DeviceSession, SlowRatePacingHoldsBackTheAnswer) {
  DeviceOptions options;
  options.pace = true;
  StartDevice(options);
  ASSERT_TRUE(Open(9600));
  const auto start = Clock::now();
  EXPECT_EQ(Command(channel::kCodeRunningMode).value, 2u);
  // 28 bytes at 9600 baud: 29.2 ms.
  EXPECT_GE(MsSince(start), 28 * 10 * 1000.0 / 9600);
}

}  // namespace
}  // namespace vid::sim
