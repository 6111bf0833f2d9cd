// The firmware information query against the virtual device: what each answer shows, what it
// leaves for the download, which questions a failure skips, and when command mode is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device_rig.h"
#include "platform/command_channel.h"
#include "sim/command_device.h"

namespace vid {
namespace {

using test::DeviceRig;
using test::Events;
using test::Join;

constexpr std::uint16_t kMode = channel::kCodeRunningMode;
constexpr std::uint16_t kId = channel::kCodeDeviceId;
constexpr std::uint16_t kMask = channel::kCodePartitions;

const std::string kStart = "log Obtaining firmware information\r\n";
const std::string kEnd = "scroll";

std::string Firmware(const std::string& name) {
  return "text RunningMode Current Firmware: " + name;
}
Events IdShown(const std::string& hex) {
  return {"log Device ID: 0x" + hex + "\r\n", "text DeviceId Device ID: 0x" + hex + "\r\n"};
}

struct QueryCase {
  const char* name = "";
  std::function<void(sim::DeviceOptions&)> device;
  std::int32_t bootLoaderBefore = 0;
  std::uint32_t tagBefore = 0;
  Events events;
  std::int32_t bootLoaderAfter = 0;
  std::uint32_t tagAfter = 0;
  std::vector<std::uint16_t> asked = {kMode, kId, kMask};  // the questions the device got
  bool leftCommandMode = true;
  OperationOutcome outcome = OperationOutcome::kSucceeded;
};

void PrintTo(const QueryCase& c, std::ostream* os) {
  *os << c.name;
}

// Mode, ID and mask as the device answers them; a case changes what it is about.
auto Answers(std::uint32_t mode, std::uint32_t id, std::uint32_t mask) {
  return [=](sim::DeviceOptions& o) {
    o.runningMode = mode;
    o.deviceId = id;
    o.partitionMask = mask;
  };
}
auto Refuse(std::uint16_t code) {
  return [=](sim::DeviceOptions& o) {
    Answers(2, 0x1A2B, 3)(o);
    o.statusOverrides[code] = 5;
  };
}

const Events kTwoApps = {"partitions-cleared", "partition App0 1", "partition App1 2",
                         "partition-selected"};

const QueryCase kCases[] = {
    {.name = "BootLoaderStaysInCommandMode",
     .device = Answers(1, 0x1A2B, 3),
     .events = Join({{kStart, Firmware("BootLoader")}, IdShown("1a2b"), kTwoApps, {kEnd}}),
     .bootLoaderAfter = 1,
     .tagAfter = 1,
     .leftCommandMode = false},
    {.name = "App0",
     .device = Answers(2, 0x1A2B, 3),
     .bootLoaderBefore = 1,
     .events = Join({{kStart, Firmware("App0")}, IdShown("1a2b"), kTwoApps, {kEnd}}),
     .tagAfter = 1},
    {.name = "Mode3IsUnknown",
     .device = Answers(3, 0x1A2B, 3),
     .bootLoaderBefore = 1,
     .events = Join({{kStart, Firmware("Unknown")}, IdShown("1a2b"), kTwoApps, {kEnd}}),
     .tagAfter = 1},
    {.name = "Mode4IsApp1",
     .device = Answers(4, 0x1A2B, 3),
     .events = Join({{kStart, Firmware("App1")}, IdShown("1a2b"), kTwoApps, {kEnd}}),
     .tagAfter = 1},
    {.name = "Mode8IsUnknown",
     .device = Answers(8, 0x1A2B, 3),
     .events = Join({{kStart, Firmware("Unknown")}, IdShown("1a2b"), kTwoApps, {kEnd}}),
     .tagAfter = 1},
    {.name = "IdInLowerCaseHexWithoutPadding",
     .device = Answers(2, 0xFFFFFFFF, 1),
     .events = Join({{kStart, Firmware("App0")},
                     IdShown("ffffffff"),
                     {"partitions-cleared", "partition App0 1", "partition-selected", kEnd}}),
     .tagAfter = 1},
    {.name = "Mask0EmptiesListAndTag",
     .device = Answers(2, 0x7, 0),
     .tagBefore = 2,
     .events = Join({{kStart, Firmware("App0")}, IdShown("7"), {"partitions-cleared", kEnd}}),
     .tagAfter = 0},
    {.name = "Mask5SelectsLowestBit",
     .device = Answers(2, 0x7, 5),
     .tagBefore = 2,
     .events = Join({{kStart, Firmware("App0")},
                     IdShown("7"),
                     {"partitions-cleared", "partition App0 1", "partition Unknown 4",
                      "partition-selected", kEnd}}),
     .tagAfter = 1},
    {.name = "TopBitOnly",
     .device = Answers(2, 0x7, 0x80000000),
     .events =
         Join({{kStart, Firmware("App0")},
               IdShown("7"),
               {"partitions-cleared", "partition Unknown 2147483648", "partition-selected", kEnd}}),
     .tagAfter = 0x80000000},
    {.name = "App1Only",
     .device = Answers(2, 0x7, 2),
     .events = Join({{kStart, Firmware("App0")},
                     IdShown("7"),
                     {"partitions-cleared", "partition App1 2", "partition-selected", kEnd}}),
     .tagAfter = 2},
    // A refused command-mode entry is only reported; the questions follow all the same.
    {.name = "CommandModeRefusedGoesOn",
     .device =
         [](sim::DeviceOptions& o) {
           Answers(2, 0x1A2B, 3)(o);
           o.statusOverrides[channel::kCodeEnterCommandMode] = 3;
         },
     .events = Join({{kStart, "log Failed to enable program!\r\n", Firmware("App0")},
                     IdShown("1a2b"),
                     kTwoApps,
                     {kEnd}}),
     .tagAfter = 1},
    {.name = "ModeRefusedSkipsTheRest",
     .device = Refuse(kMode),
     .tagBefore = 2,
     .events = {kStart, "log Failed to obtain operation mode!\r\n", Firmware("Unknown"), kEnd},
     .tagAfter = 2,
     .asked = {kMode},
     .outcome = OperationOutcome::kFailed},
    // The boot loader found by an earlier query is kept, and so is its command mode.
    {.name = "ModeRefusedKeepsEarlierBootLoader",
     .device = Refuse(kMode),
     .bootLoaderBefore = 1,
     .tagBefore = 1,
     .events = {kStart, "log Failed to obtain operation mode!\r\n", Firmware("Unknown"), kEnd},
     .bootLoaderAfter = 1,
     .tagAfter = 1,
     .asked = {kMode},
     .leftCommandMode = false,
     .outcome = OperationOutcome::kFailed},
    {.name = "IdRefusedSkipsPartitions",
     .device = Refuse(kId),
     .bootLoaderBefore = 1,
     .tagBefore = 2,
     .events = {kStart, Firmware("App0"), "log Failed to obtain device ID\r\n",
                "text DeviceId Device ID: Unknown", kEnd},
     .tagAfter = 2,
     .asked = {kMode, kId},
     .outcome = OperationOutcome::kFailed},
    {.name = "MaskRefusedKeepsListAndTag",
     .device = Refuse(kMask),
     .tagBefore = 2,
     .events = Join({{kStart, Firmware("App0")},
                     IdShown("1a2b"),
                     {"log Failed to obtain program partition information\r\n", kEnd}}),
     .tagAfter = 2,
     .outcome = OperationOutcome::kFailed},
    // An answer body of another length than 6 is no answer, whatever it holds.
    {.name = "FiveByteAnswerIsAFailure",
     .device =
         [](sim::DeviceOptions& o) {
           Answers(1, 0x1A2B, 3)(o);
           o.answerLength = 5;
         },
     .bootLoaderBefore = 1,
     .tagBefore = 1,
     .events = {kStart, "log Failed to obtain operation mode!\r\n", Firmware("Unknown"), kEnd},
     .bootLoaderAfter = 1,
     .tagAfter = 1,
     .asked = {kMode},
     .leftCommandMode = false,
     .outcome = OperationOutcome::kFailed},
    // Message 1 answers the command-mode entry; from the running mode on the device says nothing.
    {.name = "SilentDevice",
     .device =
         [](sim::DeviceOptions& o) {
           Answers(2, 0x1A2B, 3)(o);
           o.faults.push_back(sim::Fault::Silence(2));
         },
     .tagBefore = 1,
     .events = {kStart, "log Failed to obtain operation mode!\r\n", Firmware("Unknown"), kEnd},
     .tagAfter = 1,
     .asked = {kMode},
     .outcome = OperationOutcome::kFailed},
};

class FirmwareQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(FirmwareQuery, ShowsAnswersAndLeavesStateForTheDownload) {
  const QueryCase& c = GetParam();
  sim::DeviceOptions options;
  options.requireCommandMode = true;
  c.device(options);
  DeviceRig rig(options);
  ASSERT_TRUE(rig.Ready());
  rig.state().bootLoader = c.bootLoaderBefore;
  rig.state().partitionTag = c.tagBefore;

  EXPECT_EQ(rig.Run(OperationType::kFirmwareInfoQuery), c.outcome);

  EXPECT_EQ(rig.events().events(), c.events);
  EXPECT_EQ(rig.state().bootLoader, c.bootLoaderAfter);
  EXPECT_EQ(rig.state().partitionTag, c.tagAfter);
  for (const std::uint16_t code : {kMode, kId, kMask}) {
    const bool asked = std::find(c.asked.begin(), c.asked.end(), code) != c.asked.end();
    // Silence draws resends of the same frame, so only whether a question was asked is certain.
    if (asked) {
      EXPECT_GE(rig.Frames(code), 1u) << "command " << code;
    } else {
      EXPECT_EQ(rig.Frames(code), 0u) << "command " << code;
    }
  }
  if (c.leftCommandMode) {
    EXPECT_TRUE(rig.WaitForFrames(channel::kCodeLeaveCommandMode, 1));
  } else {
    EXPECT_EQ(rig.Frames(channel::kCodeLeaveCommandMode), 0u);
    EXPECT_TRUE(rig.Stats().inCommandMode);
  }
  EXPECT_EQ(rig.Frames(channel::kCodeEnterCommandMode), 1u);
  EXPECT_TRUE(rig.PortClosed());
}

INSTANTIATE_TEST_SUITE_P(Cases, FirmwareQuery, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareQueryBaud, OpensAtBaudrateTextOrTheDefault) {
  const struct {
    std::optional<std::u16string> text;
    std::uint32_t baud;
  } cases[] = {{std::nullopt, 256000}, {u"115200", 115200}};
  for (const auto& c : cases) {
    DeviceRig rig({});
    ASSERT_TRUE(rig.Ready());
    rig.context().snapshot.baudrate = c.text;
    EXPECT_EQ(rig.Run(OperationType::kFirmwareInfoQuery), OperationOutcome::kSucceeded);
    EXPECT_EQ(rig.Stats().baud, c.baud);
  }
}

}  // namespace
}  // namespace vid
