// The boot loader's image reception as the command channel carries it: 98 announces the image and
// is answered with the packet limit, 99 packets arrive in index order with their checksums, and the
// whole image is checked, stored, written to the flash file and compared with the expected bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include "sim/command_device.h"
#include "sim_line.h"

namespace vid::sim {
namespace {

using namespace std::chrono_literals;

Bytes ImageInfo(std::uint32_t partition, std::uint32_t size, std::uint32_t checksum) {
  Bytes payload;
  PutLe32(payload, partition);
  PutLe32(payload, size);
  PutLe32(payload, checksum);
  return payload;
}

Bytes Packet(std::uint32_t index, const Bytes& data, std::optional<std::uint32_t> checksum = {}) {
  Bytes payload;
  PutLe32(payload, index);
  PutLe32(payload, checksum.value_or(std::accumulate(data.begin(), data.end(), 0u)));
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

const Bytes kTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
constexpr std::uint32_t kTenChecksum = 0x235;  // 55 + 2 x 255 of padding

class ImageReception : public SimLine {
 protected:
  void StartBootLoader(DeviceOptions options = {}) {
    options.runningMode = 1;
    Start(std::move(options));
  }
};

struct Example {
  const char* name;
  Bytes image;
  std::uint32_t limit;
  std::uint32_t announced;
  std::vector<std::pair<std::uint32_t, Bytes>> packets;  // index, data with its padding
};

TEST_F(ImageReception, StoresTheExamplesImagesPacketByPacket) {
  const Example examples[] = {
      {"ten bytes, limit 24",
       kTen,
       24,
       kTenChecksum,
       {{0, {1, 2, 3, 4}}, {1, {5, 6, 7, 8}}, {2, {9, 10, 0xFF, 0xFF}}}},
      {"ten bytes, limit 100",
       kTen,
       100,
       kTenChecksum,
       {{0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF}}}},
      // The last chunk fills the chunk limit: no padding sent, but the checksum counts it.
      {"six bytes, limit 26", {1, 2, 3, 4, 5, 6}, 26, 21 + 510, {{0, {1, 2, 3, 4, 5, 6}}}},
      {"a whole number of words",
       {9, 8, 7, 6, 5, 4, 3, 2},
       24,
       44,
       {{0, {9, 8, 7, 6}}, {1, {5, 4, 3, 2}}}},
  };
  DeviceOptions options;
  options.partitionMask = 0x3;
  for (const Example& example : examples) {
    SCOPED_TRACE(example.name);
    options.packetLimit = example.limit;
    StartBootLoader(options);
    const auto info =
        Command(channel::kCodeImageInfo,
                ImageInfo(2, static_cast<std::uint32_t>(example.image.size()), example.announced));
    ASSERT_EQ(info, (Answer{0, example.limit}));
    for (const auto& [index, data] : example.packets) {
      EXPECT_EQ(Stats().imagesStored, 0u);
      ASSERT_EQ(Command(channel::kCodeImagePacket, Packet(index, data)), (Answer{0, 0})) << index;
    }
    const DeviceStats stats = Stats();
    EXPECT_EQ(stats.imagesStored, 1u);
    EXPECT_EQ(stats.storedImage, example.image);
    EXPECT_EQ(stats.storedPartition, 2u);
    EXPECT_EQ(stats.storedChecksum, example.announced);
    EXPECT_EQ(stats.imageBytesReceived, example.image.size());
    EXPECT_EQ(stats.loaderRefusals, 0u);
  }
}

struct Refusal {
  const char* name;
  std::uint32_t runningMode;
  std::optional<sim::Refusal> refuse;
  std::vector<Bytes> accepted;  // 99 payloads accepted after the announcement of kTen
  bool announce;
  std::uint16_t code;  // of the refused command
  Bytes payload;
  Answer answer;
};

TEST_F(ImageReception, RefusesWhatABootLoaderMustNotTake) {
  const Bytes info = ImageInfo(1, 10, kTenChecksum);
  auto answer = [](std::uint16_t status) { return Answer{status, status}; };
  const Refusal cases[] = {
      {"announcement in an application",
       2,
       {},
       {},
       false,
       channel::kCodeImageInfo,
       info,
       answer(kStatusNotInBootLoader)},
      {"packet in an application",
       4,
       {},
       {},
       false,
       channel::kCodeImagePacket,
       Packet(0, {1, 2, 3, 4}),
       answer(kStatusNotInBootLoader)},
      {"partition not offered",
       1,
       {},
       {},
       false,
       channel::kCodeImageInfo,
       ImageInfo(4, 10, kTenChecksum),
       answer(kStatusBadPartition)},
      {"two partitions at once",
       1,
       {},
       {},
       false,
       channel::kCodeImageInfo,
       ImageInfo(3, 10, kTenChecksum),
       answer(kStatusBadPartition)},
      {"no partition",
       1,
       {},
       {},
       false,
       channel::kCodeImageInfo,
       ImageInfo(0, 10, kTenChecksum),
       answer(kStatusBadPartition)},
      {"empty image",
       1,
       {},
       {},
       false,
       channel::kCodeImageInfo,
       ImageInfo(1, 0, 0),
       answer(kStatusEmptyImage)},
      {"short announcement",
       1,
       {},
       {},
       false,
       channel::kCodeImageInfo,
       Bytes(info.begin(), info.end() - 1),
       answer(kStatusBadPayload)},
      {"packet before any announcement",
       1,
       {},
       {},
       false,
       channel::kCodeImagePacket,
       Packet(0, {1, 2, 3, 4}),
       answer(kStatusNoImage)},
      {"packet without its header",
       1,
       {},
       {},
       true,
       channel::kCodeImagePacket,
       Bytes(7, 0),
       answer(kStatusBadPayload)},
      {"first packet with index 1",
       1,
       {},
       {},
       true,
       channel::kCodeImagePacket,
       Packet(1, {1, 2, 3, 4}),
       answer(kStatusOutOfOrder)},
      {"index repeated",
       1,
       {},
       {Packet(0, {1, 2, 3, 4})},
       true,
       channel::kCodeImagePacket,
       Packet(0, {5, 6, 7, 8}),
       answer(kStatusOutOfOrder)},
      {"packet checksum",
       1,
       {},
       {},
       true,
       channel::kCodeImagePacket,
       Packet(0, {1, 2, 3, 4}, 11),
       answer(kStatusPacketChecksum)},
      {"longer than the limit of 24",
       1,
       {},
       {},
       true,
       channel::kCodeImagePacket,
       Packet(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       answer(kStatusTooLong)},
      {"past the image and its padding",
       1,
       {},
       {Packet(0, {1, 2, 3, 4}), Packet(1, {5, 6, 7, 8})},
       true,
       channel::kCodeImagePacket,
       Packet(2, {9, 10, 0xFF, 0xFF, 0xFF}),
       answer(kStatusTooLong)},
      {"padding that is not 0xFF",
       1,
       {},
       {Packet(0, {1, 2, 3, 4}), Packet(1, {5, 6, 7, 8})},
       true,
       channel::kCodeImagePacket,
       Packet(2, {9, 10, 0x00, 0xFF}),
       answer(kStatusTooLong)},
      {"refused by option",
       1,
       sim::Refusal{1, 7},
       {Packet(0, {1, 2, 3, 4})},
       true,
       channel::kCodeImagePacket,
       Packet(1, {5, 6, 7, 8}),
       Answer{kStatusRefused, 7}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions options;
    options.runningMode = c.runningMode;
    options.packetLimit = 24;
    options.refusePacket = c.refuse;
    Start(options);
    if (c.announce) {
      ASSERT_EQ(Command(channel::kCodeImageInfo, info), (Answer{0, 24}));
    }
    for (const Bytes& packet : c.accepted)
      ASSERT_EQ(Command(channel::kCodeImagePacket, packet), (Answer{}));
    EXPECT_EQ(Command(c.code, c.payload), c.answer);
    const DeviceStats stats = Stats();
    EXPECT_EQ(stats.imagesStored, 0u);
    EXPECT_EQ(stats.loaderRefusals, 1u);
  }
}

TEST_F(ImageReception, AWrongImageChecksumStoresNothingAndANewAnnouncementStartsAgain) {
  DeviceOptions options;
  options.runningMode = 2;
  options.resetDelayMs = 20;
  options.packetLimit = 100;
  Start(options);
  // From the application through the software reset into the boot loader.
  Write(channel::EncodeFrame(channel::FrameKind::kCommandNoAnswer, 1, channel::kCodeSoftwareReset,
                             {}));
  ASSERT_TRUE(device_->WaitFor([](const DeviceStats& s) { return s.runningMode == 1; }, 2s));

  const Bytes whole = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF};
  ASSERT_EQ(Command(channel::kCodeImageInfo, ImageInfo(1, 10, kTenChecksum - 1)), (Answer{0, 100}));
  EXPECT_EQ(Command(channel::kCodeImagePacket, Packet(0, whole)),
            (Answer{kStatusImageChecksum, kStatusImageChecksum}));
  EXPECT_EQ(Stats().imagesStored, 0u);
  // The failed image is gone: its packets are no longer taken.
  EXPECT_EQ(Command(channel::kCodeImagePacket, Packet(0, whole)),
            (Answer{kStatusNoImage, kStatusNoImage}));

  // An announcement in the middle of an image drops what came before it, even a refused one.
  ASSERT_EQ(Command(channel::kCodeImageInfo, ImageInfo(1, 10, kTenChecksum)), (Answer{0, 100}));
  ASSERT_EQ(Command(channel::kCodeImagePacket, Packet(0, {1, 2, 3, 4})), (Answer{}));
  ASSERT_EQ(Command(channel::kCodeImageInfo, ImageInfo(8, 10, kTenChecksum)).value().status,
            kStatusBadPartition);
  EXPECT_EQ(Command(channel::kCodeImagePacket, Packet(1, {5, 6, 7, 8})),
            (Answer{kStatusNoImage, kStatusNoImage}));
  ASSERT_EQ(Command(channel::kCodeImageInfo, ImageInfo(1, 10, kTenChecksum)), (Answer{0, 100}));
  ASSERT_EQ(Command(channel::kCodeImagePacket, Packet(0, {1, 2, 3, 4})), (Answer{}));
  ASSERT_EQ(Command(channel::kCodeImageInfo, ImageInfo(1, 10, kTenChecksum)), (Answer{0, 100}));
  EXPECT_EQ(Command(channel::kCodeImagePacket, Packet(0, whole)), (Answer{}));
  EXPECT_EQ(Stats().imagesStored, 1u);
  EXPECT_EQ(Stats().storedImage, kTen);
}

TEST_F(ImageReception, TheValueOverrideSetsTheWholeAnswerAndItsLowBitsTheLimit) {
  DeviceOptions options;
  options.runningMode = 1;
  options.valueOverrides[channel::kCodeImageInfo] = 0xABCD0014;
  Start(options);
  EXPECT_EQ(Command(channel::kCodeImageInfo, ImageInfo(1, 40, 0)), (Answer{0, 0xABCD0014}));
  // A limit of 20: a payload of 21 bytes is too long, one of 20 is taken.
  EXPECT_EQ(Command(channel::kCodeImagePacket, Packet(0, Bytes(13, 1))),
            (Answer{kStatusTooLong, kStatusTooLong}));
  EXPECT_EQ(Command(channel::kCodeImagePacket, Packet(0, Bytes(12, 1))), (Answer{}));
}

TEST_F(ImageReception, WritesTheFlashFileAndComparesWithTheExpectedImage) {
  char folder[] = "/tmp/vid-sim-flash-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string flash = std::string(folder) + "/flash.bin";
  struct Case {
    Bytes expected;
    const char* line;
  } cases[] = {
      {kTen, "stored image equals app.bin"},
      {{1, 2, 3, 0, 5, 6, 7, 8, 9, 10},
       "stored image differs from app.bin: 10 bytes, expected 10, first difference at offset 3 "
       "(0x04, expected 0x00)"},
      {{1, 2, 3}, "stored image differs from app.bin: 10 bytes, expected 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DeviceOptions options;
    options.runningMode = 1;
    options.packetLimit = 100;
    options.flashFile = flash;
    options.expectedImage = c.expected;
    options.expectedName = "app.bin";
    Start(options);
    ASSERT_EQ(Command(channel::kCodeImageInfo, ImageInfo(1, 10, kTenChecksum)), (Answer{0, 100}));
    ASSERT_EQ(
        Command(channel::kCodeImagePacket, Packet(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF})),
        (Answer{}));
    std::ifstream file(flash, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), kTen);
    EXPECT_TRUE(log_.Has("stored image: 10 bytes, checksum 0x00000235, partition tag 1"))
        << log_.All();
    EXPECT_TRUE(log_.Has(c.line)) << log_.All();
    EXPECT_EQ(Stats().storedEqualsExpected, c.expected == kTen);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vid::sim
