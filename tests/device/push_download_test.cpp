// The tool-pushed download against the virtual device's packet loader: packet size from the file
// information, offsets and sizes of the data packets as the loader checks them, the answer rules,
// the end packet, and the image the loader stored.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device_rig.h"

namespace vid {
namespace {

using test::Bytes;
using test::CountingBytes;
using test::DeviceRig;
using test::Events;
using test::Join;
using test::kLoaderWrapUp;
using test::kSuccessLine;
using test::LoaderStarted;
using test::Progress;

std::string Failed(int serial, std::uint32_t code) {
  return "log Failed to download, serial no.: " + std::to_string(serial) +
         ", error code: " + std::to_string(code) + "\r\n";
}

const Bytes kImage = CountingBytes(1000);
// The 1000-byte image in packets of 256: offsets 0, 256, 512, 768.
const Events kFourPackets = Join({Progress("25.60", 256), Progress("51.20", 512),
                                  Progress("76.80", 768), Progress("100.00", 1000)});
const std::vector<std::size_t> kFourBodies = {260, 260, 260, 236};

struct PushCase {
  const char* name = "";
  Bytes image = kImage;
  std::function<void(sim::DeviceOptions&)> device;
  Events events;
  std::vector<std::size_t> dataBodies = {};        // body lengths of the data packets received
  std::optional<std::uint8_t> end = std::nullopt;  // the end packet's byte
  bool stored = false;
  std::optional<int> stopAtProgress = std::nullopt;
  OperationOutcome outcome = OperationOutcome::kFailed;
};

void PrintTo(const PushCase& c, std::ostream* os) {
  *os << c.name;
}

// Packet size 256; the loader counts received packets from 1: the two file informations are 1
// and 2, data packet n is n + 3.
template <typename F>
auto Loader(F more) {
  return [=](sim::DeviceOptions& o) {
    o.pushPacketSize = 256;
    more(o);
  };
}
const auto kPlain = Loader([](sim::DeviceOptions&) {});

const PushCase kCases[] = {
    {.name = "FourPacketsOf256",
     .device = kPlain,
     .events = Join({LoaderStarted(1000), kFourPackets, {kSuccessLine}, kLoaderWrapUp}),
     .dataBodies = kFourBodies,
     .end = 0x01,
     .stored = true,
     .outcome = OperationOutcome::kSucceeded},
    {.name = "FourthPacketRefusedWith2",
     .device = Loader([](sim::DeviceOptions& o) {
       o.refusePacket = sim::Refusal{3, 2};
     }),
     .events = Join({LoaderStarted(1000),
                     Progress("25.60", 256),
                     Progress("51.20", 512),
                     Progress("76.80", 768),
                     {Failed(3, 2)},
                     kLoaderWrapUp}),
     .dataBodies = kFourBodies,
     .end = 0x02},
    // An answer of another type leaves the value 0.
    {.name = "WrongAnswerType",
     .device = Loader([](sim::DeviceOptions& o) { o.pushWrongType = sim::NumberSet::Of(4); }),
     .events = Join({LoaderStarted(1000), Progress("25.60", 256), {Failed(1, 0)}, kLoaderWrapUp}),
     .dataBodies = {260, 260},
     .end = 0x02},
    {.name = "OneByteAnswerAccepts",
     .device = Loader([](sim::DeviceOptions& o) { o.pushAnswerLength = 1; }),
     .events = Join({LoaderStarted(1000), kFourPackets, {kSuccessLine}, kLoaderWrapUp}),
     .dataBodies = kFourBodies,
     .end = 0x01,
     .stored = true,
     .outcome = OperationOutcome::kSucceeded},
    {.name = "FourByteAnswerAccepts",
     .device = Loader([](sim::DeviceOptions& o) { o.pushAnswerLength = 4; }),
     .events = Join({LoaderStarted(1000), kFourPackets, {kSuccessLine}, kLoaderWrapUp}),
     .dataBodies = kFourBodies,
     .end = 0x01,
     .stored = true,
     .outcome = OperationOutcome::kSucceeded},
    // With no body the first byte read is the checksum: 53 + 59 + 03 + 02 = 0xB1.
    {.name = "EmptyAnswerReadsTheChecksum",
     .device = Loader([](sim::DeviceOptions& o) { o.pushAnswerLength = 0; }),
     .events = Join({LoaderStarted(1000), {Failed(0, 0xB1)}, kLoaderWrapUp}),
     .dataBodies = {260},
     .end = 0x02},
    {.name = "WrongAnswerChecksumAccepted",
     .device = Loader([](sim::DeviceOptions& o) { o.pushBadChecksum = sim::NumberSet::Range(2); }),
     .events = Join({LoaderStarted(1000), kFourPackets, {kSuccessLine}, kLoaderWrapUp}),
     .dataBodies = kFourBodies,
     .end = 0x01,
     .stored = true,
     .outcome = OperationOutcome::kSucceeded},
    {.name = "UnansweredDataPacket",
     .device = Loader([](sim::DeviceOptions& o) { o.pushNoAnswer = sim::NumberSet::Of(5); }),
     .events = Join({LoaderStarted(1000),
                     Progress("25.60", 256),
                     Progress("51.20", 512),
                     {Failed(2, 0)},
                     kLoaderWrapUp}),
     .dataBodies = {260, 260, 260},
     .end = 0x02},
    // The first file information is never read (the line is settled after it).
    {.name = "SilentFileInformation",
     .device = Loader([](sim::DeviceOptions& o) { o.pushNoAnswer = sim::NumberSet::Of(2); }),
     .events =
         Join({{"log Failed to send bin file information, error code: 0\r\n"}, kLoaderWrapUp})},
    // Packets that advance nothing are never sent: the transfer fails at once.
    {.name = "PacketSize0",
     .device = Loader([](sim::DeviceOptions& o) { o.pushPacketSize = 0; }),
     .events = Join({LoaderStarted(1000), {Failed(0, 0)}, kLoaderWrapUp}),
     .end = 0x02},
    {.name = "FileInformationAnsweredWithOtherType",
     .device = Loader([](sim::DeviceOptions& o) { o.pushWrongType = sim::NumberSet::Of(2); }),
     .events = Join({LoaderStarted(1000), {Failed(0, 0)}, kLoaderWrapUp}),
     .end = 0x02},
    // The L field holds at most 65535: the offset and 65531 data bytes.
    {.name = "PacketSizeCappedToTheLengthField",
     .image = CountingBytes(70000),
     .device = Loader([](sim::DeviceOptions& o) { o.pushPacketSize = 100000; }),
     .events = Join({LoaderStarted(70000),
                     Progress("93.62", 65531),
                     Progress("100.00", 70000),
                     {kSuccessLine},
                     kLoaderWrapUp}),
     .dataBodies = {65535, 4473},
     .end = 0x01,
     .stored = true,
     .outcome = OperationOutcome::kSucceeded},
    // A transfer stopped with bytes unsent is never reported as a success, nor ended as one.
    {.name = "StopWithBytesUnsent",
     .device = kPlain,
     .events = Join({LoaderStarted(1000), Progress("25.60", 256), kLoaderWrapUp}),
     .dataBodies = {260},
     .end = 0x02,
     .stopAtProgress = 256,
     .outcome = OperationOutcome::kStopped},
    {.name = "StopAfterTheLastPacket",
     .device = kPlain,
     .events = Join({LoaderStarted(1000), kFourPackets, {kSuccessLine}, kLoaderWrapUp}),
     .dataBodies = kFourBodies,
     .end = 0x01,
     .stored = true,
     .stopAtProgress = 1000,
     .outcome = OperationOutcome::kSucceeded},
};

std::vector<std::size_t> DataBodies(const std::vector<std::string>& deviceLog) {
  std::vector<std::size_t> out;
  for (const std::string& line : deviceLog) {
    const auto at = line.find(": type 2, ");
    if (line.rfind("rx packet #", 0) == 0 && at != std::string::npos) {
      out.push_back(std::stoul(line.substr(at + 10)));
    }
  }
  return out;
}

class PushDownload : public ::testing::TestWithParam<PushCase> {};

TEST_P(PushDownload, PushesTheImageAsTheLoaderExpects) {
  const PushCase& c = GetParam();
  sim::DeviceOptions options;
  options.personality = sim::PersonalityKind::kPushLoader;
  c.device(options);
  DeviceRig rig(options);
  ASSERT_TRUE(rig.Ready());
  rig.SetImage(c.image);
  if (c.stopAtProgress) rig.StopAtProgress(*c.stopAtProgress);

  EXPECT_EQ(rig.Run(OperationType::kPushedPacketDownload), c.outcome);

  EXPECT_EQ(rig.events().events(), c.events);
  if (c.end) {
    EXPECT_TRUE(rig.device().WaitFor(
        [](const sim::DeviceStats& s) { return s.lastEnd.has_value(); }, std::chrono::seconds(3)));
  }
  const sim::DeviceStats stats = rig.Stats();
  EXPECT_EQ(stats.lastEnd, c.end);
  EXPECT_EQ(DataBodies(rig.DeviceLog()), c.dataBodies);
  EXPECT_EQ(stats.imagesStored, c.stored ? 1u : 0u);
  if (c.stored) {
    EXPECT_TRUE(stats.storedImage == c.image) << "stored image differs from the file";
  }
  EXPECT_EQ(stats.baud, 9600u);
  EXPECT_TRUE(rig.PortClosed());
}

INSTANTIATE_TEST_SUITE_P(Cases, PushDownload, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unusable file ends the operation before the port is opened.
TEST(PushDownloadInput, UnusableFileShowsNoteAndOpensNothing) {
  for (const bool missing : {false, true}) {
    sim::DeviceOptions options;
    options.personality = sim::PersonalityKind::kPushLoader;
    DeviceRig rig(options);
    ASSERT_TRUE(rig.Ready());
    if (missing) {
      rig.SetMissingImage();
    } else {
      rig.SetImage({});
    }
    EXPECT_EQ(rig.Run(OperationType::kPushedPacketDownload), OperationOutcome::kInputError);
    EXPECT_EQ(rig.events().events(), Events{"note Bin file error!"}) << missing;
    EXPECT_EQ(rig.Stats().bytesIn, 0u);
  }
}

}  // namespace
}  // namespace vid
