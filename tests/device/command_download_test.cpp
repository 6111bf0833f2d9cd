// The command-mode download against the virtual device's boot loader: chunking, padding and
// checksums as the device receives them, the reset into the boot loader, every failure line, the
// stop request, and the image the device stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device_rig.h"
#include "platform/command_channel.h"
#include "sim/command_device.h"

namespace vid {
namespace {

using test::Bytes;
using test::DeviceRig;
using test::Events;
using test::Join;
using test::kDownloadingLine;
using test::kSuccessLine;
using test::Progress;

std::string Hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// Size, checksum and the empty progress, shown before the image information goes out.
Events Announced(int size, std::uint32_t checksum) {
  return {"text FileSize Size of bin file: " + std::to_string(size) + " byte\r\n",
          "text FileVerifyNum Checksum: 0x" + Hex8(checksum) + "\r\n",
          "text DownloadProgressText Download Progress: 0.00%\r\n",
          "range " + std::to_string(size),
          "progress 0",
          "visible DownloadingInfoLable 1"};
}
const Events kWrapUp = {"scroll", "visible DownloadingInfoLable 0"};

const Bytes kTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const Bytes kSix = {1, 2, 3, 4, 5, 6};

struct DownloadCase {
  const char* name = "";
  Bytes image;
  std::function<void(sim::DeviceOptions&)> device;
  Events events;
  std::vector<std::size_t> packets = {};  // payload lengths of the 99 commands, in order
  bool stored = true;                     // the device stored the image, equal to the file
  std::int32_t bootLoader = 1;
  std::uint32_t partition = 1;
  std::optional<int> stopAtProgress = std::nullopt;
  OperationOutcome outcome = OperationOutcome::kSucceeded;
};

void PrintTo(const DownloadCase& c, std::ostream* os) {
  *os << c.name;
}

auto Limit(std::uint32_t value) {
  return [=](sim::DeviceOptions& o) { o.packetLimit = value; };
}

const DownloadCase kCases[] = {
    // Chunk limit 4: only the short last chunk carries the padding.
    {.name = "TenBytesLimit24",
     .image = kTen,
     .device = Limit(24),
     .events = Join({Announced(10, 0x235),
                     {kDownloadingLine},
                     Progress("40.00", 4),
                     Progress("80.00", 8),
                     Progress("100.00", 10),
                     {kSuccessLine},
                     kWrapUp}),
     .packets = {8 + 4, 8 + 4, 8 + 2 + 2}},
    {.name = "TenBytesLimit100",
     .image = kTen,
     .device = Limit(100),
     .events = Join({Announced(10, 0x235),
                     {kDownloadingLine},
                     Progress("100.00", 10),
                     {kSuccessLine},
                     kWrapUp}),
     .packets = {8 + 10 + 2}},
    // The high 16 bits of the answer are not part of the limit.
    {.name = "HighBitsOfLimitIgnored",
     .image = kTen,
     .device = Limit(0xABCD0018),
     .events = Join({Announced(10, 0x235),
                     {kDownloadingLine},
                     Progress("40.00", 4),
                     Progress("80.00", 8),
                     Progress("100.00", 10),
                     {kSuccessLine},
                     kWrapUp}),
     .packets = {12, 12, 12}},
    // The last chunk fills the limit, so nothing is padded though the checksum counts two bytes.
    {.name = "SixBytesLimit26",
     .image = kSix,
     .device = Limit(26),
     .events = Join({Announced(6, 21 + 2 * 255),
                     {kDownloadingLine},
                     Progress("100.00", 6),
                     {kSuccessLine},
                     kWrapUp}),
     .packets = {8 + 6}},
    {.name = "WholeWordsNeedNoPadding",
     .image = {1, 2, 3, 4, 5, 6, 7, 8},
     .device = Limit(24),
     .events = Join({Announced(8, 36),
                     {kDownloadingLine},
                     Progress("50.00", 4),
                     Progress("100.00", 8),
                     {kSuccessLine},
                     kWrapUp}),
     .packets = {12, 12}},
    {.name = "LimitWithLow16Bits20",
     .image = kTen,
     .device = Limit(0x12340014),
     .events =
         Join({Announced(10, 0x235), {"log Each pack must be more than 20 byte\r\n"}, kWrapUp}),
     .stored = false,
     .outcome = OperationOutcome::kFailed},
    // Progress stays at the bytes of packets 0 to 2.
    {.name = "Packet3RefusedWith7",
     .image = test::CountingBytes(20, 1),
     .device =
         [](sim::DeviceOptions& o) {
           o.packetLimit = 24;
           o.refusePacket = sim::Refusal{3, 7};
         },
     .events = Join({Announced(20, 210),
                     {kDownloadingLine},
                     Progress("20.00", 4),
                     Progress("40.00", 8),
                     Progress("60.00", 12),
                     {"log Failed to download, serial no.: 3, error code: 7\r\n"},
                     kWrapUp}),
     .packets = {12, 12, 12, 12},
     .stored = false,
     .outcome = OperationOutcome::kFailed},
    // The device offers partitions 1 and 2 only and refuses tag 4 with value 5.
    {.name = "ImageInformationRefused",
     .image = kTen,
     .device = Limit(24),
     .events = Join({Announced(10, 0x235),
                     {"log Failed to send bin file information, error code: 5\r\n"},
                     kWrapUp}),
     .stored = false,
     .partition = 4,
     .outcome = OperationOutcome::kFailed},
    // Without an answer the error code is the value last stored: the packet limit.
    {.name = "SilentPacketShowsLastStoredValue",
     .image = kTen,
     .device =
         [](sim::DeviceOptions& o) {
           o.packetLimit = 24;
           o.faults.push_back(sim::Fault::Silence(2));
         },
     .events = Join({Announced(10, 0x235),
                     {kDownloadingLine},
                     {"log Failed to download, serial no.: 0, error code: 24\r\n"},
                     kWrapUp}),
     .packets = {12},
     .stored = false,
     .outcome = OperationOutcome::kFailed},
    // An interrupted transfer is never reported as a success.
    {.name = "StopAfterFirstPacket",
     .image = kTen,
     .device = Limit(24),
     .events = Join({Announced(10, 0x235), {kDownloadingLine}, Progress("40.00", 4), kWrapUp}),
     .packets = {12},
     .stored = false,
     .stopAtProgress = 4,
     .outcome = OperationOutcome::kStopped},
    {.name = "NoPartitionChosen",
     .image = kTen,
     .device = Limit(24),
     .events = Join({{"note Please choose the download partition!"}, kWrapUp}),
     .stored = false,
     .partition = 0,
     .outcome = OperationOutcome::kInputError},
    {.name = "EmptyFile",
     .image = {},
     .device = Limit(24),
     .events = Join({{"note Bin file error!"}, kWrapUp}),
     .stored = false,
     .outcome = OperationOutcome::kInputError},
};

// The payload lengths of the image packets the device received, repeats left out.
std::vector<std::size_t> PacketPayloads(const std::vector<std::string>& deviceLog) {
  std::vector<std::size_t> out;
  for (const std::string& line : deviceLog) {
    const auto at = line.find("code 0x0063 (");
    if (at == std::string::npos || line.find("repeated") != std::string::npos) continue;
    const auto comma = line.find("), ", at);
    if (comma != std::string::npos) out.push_back(std::stoul(line.substr(comma + 3)));
  }
  return out;
}

class CommandDownload : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(CommandDownload, SendsTheImageAsTheDeviceExpects) {
  const DownloadCase& c = GetParam();
  sim::DeviceOptions options;
  options.runningMode = 1;
  c.device(options);
  DeviceRig rig(options);
  ASSERT_TRUE(rig.Ready());
  rig.SetImage(c.image);
  rig.state().bootLoader = c.bootLoader;
  rig.state().partitionTag = c.partition;
  if (c.stopAtProgress) rig.StopAtProgress(*c.stopAtProgress);

  EXPECT_EQ(rig.Run(OperationType::kCommandModeDownload), c.outcome);

  EXPECT_EQ(rig.events().events(), c.events);
  EXPECT_EQ(PacketPayloads(rig.DeviceLog()), c.packets);
  const sim::DeviceStats stats = rig.Stats();
  EXPECT_EQ(stats.imagesStored, c.stored ? 1u : 0u);
  if (c.stored) {
    EXPECT_EQ(stats.storedImage, c.image);
    EXPECT_EQ(stats.storedPartition, c.partition);
  }
  // A boot loader already running is not reset, nor asked for its mode again.
  EXPECT_EQ(stats.resets, 0u);
  EXPECT_EQ(rig.Frames(channel::kCodeEnterCommandMode), 0u);
  EXPECT_EQ(rig.Frames(channel::kCodeRunningMode), 0u);
  if (c.outcome == OperationOutcome::kInputError) {
    EXPECT_EQ(stats.bytesIn, 0u);
  }
  EXPECT_TRUE(rig.PortClosed());
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandDownload, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandDownloadInput, UnreadableFileIsABinFileError) {
  DeviceRig rig({});
  ASSERT_TRUE(rig.Ready());
  rig.SetMissingImage();
  rig.state().bootLoader = 1;
  rig.state().partitionTag = 1;
  EXPECT_EQ(rig.Run(OperationType::kCommandModeDownload), OperationOutcome::kInputError);
  EXPECT_EQ(rig.events().events(),
            (Events{"note Bin file error!", "scroll", "visible DownloadingInfoLable 0"}));
  EXPECT_EQ(rig.Stats().bytesIn, 0u);
  EXPECT_TRUE(rig.PortClosed());
}

// The operation pauses two seconds after the reset, so these cases are few.
struct ResetCase {
  const char* name;
  std::function<void(sim::DeviceOptions&)> device;
  bool reachesBootLoader;
};

void PrintTo(const ResetCase& c, std::ostream* os) {
  *os << c.name;
}

const ResetCase kResetCases[] = {
    {"App0ResetsIntoBootLoader", [](sim::DeviceOptions&) {}, true},
    // The device keeps answering 2: still the application.
    {"StillApp0AfterReset",
     [](sim::DeviceOptions& o) { o.valueOverrides[channel::kCodeRunningMode] = 2; }, false},
    {"RunningModeRefusedAfterReset",
     [](sim::DeviceOptions& o) { o.statusOverrides[channel::kCodeRunningMode] = 5; }, false},
};

class CommandDownloadReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(CommandDownloadReset, ResetsOnlyIntoARunningBootLoader) {
  const ResetCase& c = GetParam();
  sim::DeviceOptions options;
  options.runningMode = 2;
  options.resetDelayMs = 50;
  options.packetLimit = 24;
  c.device(options);
  DeviceRig rig(options);
  ASSERT_TRUE(rig.Ready());
  rig.SetImage(kTen);
  rig.state().bootLoader = 0;
  rig.state().partitionTag = 1;

  EXPECT_EQ(rig.Run(OperationType::kCommandModeDownload),
            c.reachesBootLoader ? OperationOutcome::kSucceeded : OperationOutcome::kFailed);

  const sim::DeviceStats stats = rig.Stats();
  EXPECT_EQ(stats.resets, 1u);
  EXPECT_EQ(rig.Frames(channel::kCodeEnterCommandMode), 1u);
  EXPECT_EQ(rig.Frames(channel::kCodeRunningMode), 1u);
  // The download changes no member: the next one resets again unless a query says otherwise.
  EXPECT_EQ(rig.state().bootLoader, 0);
  if (c.reachesBootLoader) {
    EXPECT_EQ(rig.events().events(), Join({Announced(10, 0x235),
                                           {kDownloadingLine},
                                           Progress("40.00", 4),
                                           Progress("80.00", 8),
                                           Progress("100.00", 10),
                                           {kSuccessLine},
                                           kWrapUp}));
    EXPECT_EQ(stats.imagesStored, 1u);
    EXPECT_EQ(stats.storedImage, kTen);
  } else {
    EXPECT_EQ(rig.events().events(), Join({{"log Software-Reset Failed!\r\n"}, kWrapUp}));
    EXPECT_EQ(rig.Frames(channel::kCodeImageInfo), 0u);
    EXPECT_EQ(rig.Frames(channel::kCodeImagePacket), 0u);
  }
  EXPECT_EQ(rig.Frames(channel::kCodeLeaveCommandMode), 0u);
  EXPECT_TRUE(rig.PortClosed());
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandDownloadReset, ::testing::ValuesIn(kResetCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vid
