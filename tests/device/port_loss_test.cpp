// Downloads against a device whose port goes away while it restarts, as a USB serial adapter's does
// when the device behind it re-enumerates, and against one that stops reading its line, so that the
// tool's long writes fall short. The tool reopens a port by its number, so the reopen cases link
// the device into a ports folder of their own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "device/port_reopen.h"
#include "device_rig.h"
#include "sim/command_device.h"

namespace vid {
namespace {

using test::Bytes;
using test::CountingBytes;
using test::DeviceRig;
using test::Events;
using test::Join;
using test::kDownloadingLine;
using test::kLoaderWrapUp;
using test::kSuccessLine;
using test::Progress;

// No kernel port and no alias has this number: while the link is gone, the number names nothing.
constexpr int kLinkNumber = 900;

const std::string kResetFailed = "log Software-Reset Failed!\r\n";
const std::string kOpenFailed = "note Failed to open the port device!";
const Events kCommandWrapUp = {"scroll", "visible DownloadingInfoLable 0"};

// A private ports folder, made the process's for the rig's lifetime.
class PortsFolder {
 public:
  PortsFolder() {
    char name[] = "/tmp/vid-ports-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
    SetSerialPortFolder(path_);
  }
  ~PortsFolder() {
    SetSerialPortFolder("");
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The rig with its device linked as COM900 and the tool choosing that port.
class LinkedRig {
 public:
  explicit LinkedRig(sim::DeviceOptions options) : rig_(std::move(options)) {
    if (!folder_.path().empty() && rig_.Ready()) {
      number_ = rig_.device().LinkAs(folder_.path(), kLinkNumber);
    }
    rig_.context().snapshot.ports = {
        {u"COM" + Widen(std::to_string(number_)), static_cast<std::uintptr_t>(number_)}};
  }

  ::testing::AssertionResult Ready() const {
    if (!rig_.Ready()) return rig_.Ready();
    if (number_ == kLinkNumber) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not linked as COM" << kLinkNumber;
  }
  DeviceRig& rig() { return rig_; }

 private:
  PortsFolder folder_;  // declared first: it outlives the device and its link
  DeviceRig rig_;
  int number_ = 0;
};

struct ReopenCase {
  const char* name;
  OperationType type;
  sim::PortLoss loss;
  Events shown;  // the log lines and note boxes, in order
  OperationOutcome outcome;
};

void PrintTo(const ReopenCase& c, std::ostream* os) {
  *os << c.name;
}

// The command-mode download reopens after its two-second pause, the device-requested one at 9600
// once the line has settled (a second); either waits a few seconds more for a port that is gone,
// then gives up with its message.
const ReopenCase kReopenCases[] = {
    {"ResetPortNeverBack",
     OperationType::kCommandModeDownload,
     {.onReset = true, .onPullLoader = false, .backAfterMs = std::nullopt},
     {kResetFailed},
     OperationOutcome::kFailed},
    {"ResetPortBackAfterThePause",
     OperationType::kCommandModeDownload,
     {.onReset = true, .onPullLoader = false, .backAfterMs = 3500},
     {kDownloadingLine, kSuccessLine},
     OperationOutcome::kSucceeded},
    {"ResetPortBackWithinThePause",
     OperationType::kCommandModeDownload,
     {.onReset = true, .onPullLoader = false, .backAfterMs = 300},
     {kDownloadingLine, kSuccessLine},
     OperationOutcome::kSucceeded},
    {"PullLoaderPortNeverBack",
     OperationType::kDeviceRequestedDownload,
     {.onReset = false, .onPullLoader = true, .backAfterMs = std::nullopt},
     {kOpenFailed},
     OperationOutcome::kPortOpenFailed},
    {"PullLoaderPortReplacedAtOnce",
     OperationType::kDeviceRequestedDownload,
     {.onReset = false, .onPullLoader = true, .backAfterMs = 0},
     {kDownloadingLine, kSuccessLine},
     OperationOutcome::kSucceeded},
    {"PullLoaderPortBackAfterTheSettleTime",
     OperationType::kDeviceRequestedDownload,
     {.onReset = false, .onPullLoader = true, .backAfterMs = 2500},
     {kDownloadingLine, kSuccessLine},
     OperationOutcome::kSucceeded},
};

class PortLossReopen : public ::testing::TestWithParam<ReopenCase> {};

TEST_P(PortLossReopen, ReopensByNumberOrEndsWithTheMessage) {
  const ReopenCase& c = GetParam();
  const Bytes image = CountingBytes(3000);
  sim::DeviceOptions options;
  options.runningMode = 2;
  options.resetDelayMs = 50;
  options.pullImageSize = 3000;
  options.portLoss = c.loss;
  LinkedRig linked(options);
  ASSERT_TRUE(linked.Ready());
  DeviceRig& rig = linked.rig();
  rig.SetImage(image);
  rig.state().bootLoader = 0;
  rig.state().partitionTag = 1;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.Run(c.type), c.outcome);
  const auto took = std::chrono::steady_clock::now() - start;
  // The pause (2 s) or the settle time (1 s), then at most the reopen's wait.
  const auto pause = std::chrono::milliseconds(
      c.type == OperationType::kCommandModeDownload ? 2000 : 1000);
  EXPECT_LT(took, pause + std::chrono::milliseconds(kReopenWaitMs) + std::chrono::seconds(3));
  if (!c.loss.backAfterMs) {
    EXPECT_GE(took, pause + std::chrono::milliseconds(kReopenWaitMs)) << "gave up early";
  }

  const Events events = rig.events().events();
  Events shown;
  for (const std::string& e : events) {
    if (e.rfind("log ", 0) == 0 || e.rfind("note ", 0) == 0) shown.push_back(e);
  }
  EXPECT_EQ(shown, c.shown);
  const bool succeeded = c.outcome == OperationOutcome::kSucceeded;
  if (!succeeded) {
    const Events& wrapUp =
        c.type == OperationType::kCommandModeDownload ? kCommandWrapUp : kLoaderWrapUp;
    EXPECT_EQ(events, Join({c.shown, wrapUp}));
  }
  const sim::DeviceStats stats = rig.Stats();
  EXPECT_EQ(stats.portLosses, 1u);
  EXPECT_EQ(stats.imagesStored, succeeded ? 1u : 0u);
  if (succeeded) {
    EXPECT_TRUE(stats.storedImage == image) << "stored image differs from the file";
  } else {
    // Nothing reached the device after it went away.
    EXPECT_EQ(rig.Frames(channel::kCodeRunningMode), 0u);
    EXPECT_EQ(stats.loaderRequests, 0u);
  }
  EXPECT_TRUE(rig.PortClosed());
}

INSTANTIATE_TEST_SUITE_P(Cases, PortLossReopen, ::testing::ValuesIn(kReopenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// (A pull answer cut short by a device that stops reading: operations_memory_test.cpp, where the
// stall can outlast the 62 s such an answer needs at 9600.)

// In the tool-pushed download a data packet written short fails like an unanswered one. A write's
// budget holds the wire time of its bytes, so the rate is high enough for the stall to outlast it
// (60 KB at 4 Mbaud: 150 ms, plus the 100 ms time-out).
TEST(PushShortWrite, ShortDataPacketFailsWithItsSerialNumberAndCodeZero) {
  const Bytes image = CountingBytes(60000);
  sim::DeviceOptions options;
  options.personality = sim::PersonalityKind::kPushLoader;
  options.pushPacketSize = 60000;
  // Answer 2 is the one to the second file-information packet: the data packet comes next.
  options.faults = {sim::Fault::StallAfter(2, 1500)};
  DeviceRig rig(options);
  ASSERT_TRUE(rig.Ready());
  rig.SetImage(image);
  rig.context().snapshot.baudrate = u"4000000";

  EXPECT_EQ(rig.Run(OperationType::kPushedPacketDownload), OperationOutcome::kFailed);

  EXPECT_EQ(rig.events().events(),
            Join({test::LoaderStarted(image.size()),
                  {"log Failed to download, serial no.: 0, error code: 0\r\n"},
                  kLoaderWrapUp}));
  // Once it reads again, the device has the two file-information packets and a part of the data
  // packet; the end packet found no room at all.
  constexpr std::uint64_t kFileInfo = 2 * 13;
  ASSERT_TRUE(rig.device().WaitFor([](const sim::DeviceStats& s) { return s.bytesIn > kFileInfo; },
                                   std::chrono::seconds(3)));
  const sim::DeviceStats stats = rig.Stats();
  EXPECT_LT(stats.bytesIn, kFileInfo + 9 + image.size());
  EXPECT_EQ(stats.loaderPackets, 2u);
  EXPECT_FALSE(stats.lastEnd.has_value());
  EXPECT_EQ(stats.imagesStored, 0u);
  EXPECT_TRUE(rig.PortClosed());
}

}  // namespace
}  // namespace vid
