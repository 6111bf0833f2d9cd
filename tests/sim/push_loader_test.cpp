// The tool-pushed loader from the wire: every packet answered with its type, the packet size for
// the file information, 1 or an error code for data, the image stored on a complete end packet;
// and each answer fault as the bytes show it.
#include "sim/push_loader.h"

#include <gtest/gtest.h>

#include "sim/loader_wire.h"
#include "sim_line.h"

namespace vid::sim {
namespace {

// Drives a virtual device in its loader mode over a pseudo-terminal and compares its answers with
// exact bytes. The small helpers build the tool's packets, and the same encoder makes most of the
// expected answers; the first test also spells answers out byte by byte, so an error shared by
// encoder and device would still show. Whole sessions are sent packet by packet through Exchange,
// then the device's counters and log tell what it kept. A loader must be started before the first
// exchange, and each start makes a new device, so cases run in a loop share no progress.
Bytes Be32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes Info(std::uint32_t size) {
  return EncodePushPacket(1, Be32(size));
}

// Offset plus count must stay within the image, because the iterators are not checked. A count of
// 0 is allowed and leaves a body of just the 4 offset bytes.
Bytes Data(std::uint32_t offset, const Bytes& image, std::size_t count) {
  Bytes body = Be32(offset);
  body.insert(body.end(), image.begin() + offset, image.begin() + offset + count);
  return EncodePushPacket(2, body);
}

Bytes End(std::uint8_t how) {
  return EncodePushPacket(3, Bytes{how});
}

Bytes Answer4(std::uint8_t type, std::uint32_t value) {
  return EncodePushPacket(type, Be32(value));
}

Bytes Image(std::size_t size) {
  Bytes image(size);
  // The pattern runs 5, 18, 31 and so on; as 13 is odd it passes through 256 different values
  // before repeating, so data shifted by fewer than 256 bytes fails the comparison.
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return image;
}

class PushLoaderLine : public SimLine {
 protected:
  // Overrides whatever personality the caller set. Start stops a previous device and clears the
  // log first, which lets a test call this once for each case.
  void StartLoader(DeviceOptions options) {
    options.personality = PersonalityKind::kPushLoader;
    Start(std::move(options), 9600);
  }

  // Sends a packet and reads one answer as the tool does: 6 bytes, then L + 3. Empty when none.
  Bytes Exchange(const Bytes& packet, int timeoutMs = 1000) {
    Write(packet);
    Bytes answer = Read(6, timeoutMs);
    if (answer.size() < 6) return answer;
    // Bytes 4 and 5 hold L, high byte first; the 3 extra bytes are the checksum and the two
    // closing bytes. With L = 4 this reads 7 more, 13 in all. If they do not all come, the shorter
    // answer is returned and fails the caller's comparison.
    const Bytes rest = Read((answer[4] << 8 | answer[5]) + 3u, timeoutMs);
    answer.insert(answer.end(), rest.begin(), rest.end());
    return answer;
  }

  // The tool's packets for the whole image: the file information twice, the data, the end 0x01.
  static std::vector<Bytes> Transfer(const Bytes& image, std::size_t packetSize) {
    std::vector<Bytes> packets = {Info(static_cast<std::uint32_t>(image.size())),
                                  Info(static_cast<std::uint32_t>(image.size()))};
    // The last packet carries what is left: 600 bytes in steps of 256 give offsets 0, 256 and 512
    // with 256, 256 and 88 bytes.
    for (std::size_t at = 0; at < image.size(); at += packetSize) {
      packets.push_back(
          Data(static_cast<std::uint32_t>(at), image, std::min(packetSize, image.size() - at)));
    }
    packets.push_back(End(1));
    return packets;
  }
};

TEST_F(PushLoaderLine, AnswersEveryPacketAndStoresTheImageAtTheEnd) {
  DeviceOptions options;
  options.pushPacketSize = 256;
  StartLoader(options);
  const Bytes image = Image(1000);
  const std::vector<Bytes> packets = Transfer(image, 256);
  ASSERT_EQ(packets.size(), 7u);  // info, info, four data packets (256, 256, 256, 232), end
  // The value is 0x100 = 256, the packet size set above. The checksum is the low byte of the sum
  // of all bytes before it: 0x53 + 0x59 + 3 + 1 + 4 + 1 = 0xB5.
  const Bytes sizeAnswer = {0x53, 0x59, 0x03, 0x01, 0x00, 0x04, 0x00,
                            0x00, 0x01, 0x00, 0xB5, 0x54, 0x43};
  const Bytes accepted = {0x53, 0x59, 0x03, 0x02, 0x00, 0x04, 0x00,
                          0x00, 0x00, 0x01, 0xB6, 0x54, 0x43};
  const Bytes endAnswer = {0x53, 0x59, 0x03, 0x03, 0x00, 0x04, 0x00,
                           0x00, 0x00, 0x01, 0xB7, 0x54, 0x43};
  const std::vector<Bytes> expected = {sizeAnswer, sizeAnswer, accepted, accepted,
                                       accepted,   accepted,   endAnswer};
  // The bytes received after each packet: the repeated file information leaves the count at 0, and
  // the short fourth data packet takes it from 768 to 1000.
  const std::uint64_t progress[] = {0, 0, 256, 512, 768, 1000, 1000};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(Exchange(packets[i]), expected[i]);
    // The end packet is left out here because it is the one that raises imagesStored; until then
    // nothing may be stored, even with all 1000 bytes received.
    if (i + 1 < packets.size()) {
      EXPECT_EQ(Stats().imageBytesReceived, progress[i]);
      EXPECT_EQ(Stats().imagesStored, 0u);
    }
  }
  DeviceStats stats = Stats();
  EXPECT_EQ(stats.imagesStored, 1u);
  EXPECT_EQ(stats.storedImage, image);
  EXPECT_EQ(stats.storedPartition, 0u);
  EXPECT_EQ(stats.loaderPackets, 7u);
  EXPECT_EQ(stats.lastEnd, 1);
  EXPECT_TRUE(log_.Has("stored image: 1000 bytes")) << log_.All();

  // The loader stays on the line for the next transfer.
  const Bytes second = Image(10);
  // The same device is used without a restart, so new file information has to begin a new
  // transfer, and the second image replaces the first in storedImage.
  for (const Bytes& packet : Transfer(second, 256)) ASSERT_FALSE(Exchange(packet).empty());
  stats = Stats();
  EXPECT_EQ(stats.imagesStored, 2u);
  EXPECT_EQ(stats.storedImage, second);
}

// One device option and the packets whose answers it changes. An image of 600 gives packets 1 and
// 2 for the file information, 3 to 5 for data and 6 for the end.
struct AnswerCase {
  const char* name;
  std::function<void(DeviceOptions&)> set;
  std::size_t first, last;  // the packets it acts on, from 1 in Transfer(image of 600, 256)
  Bytes answer;             // what the tool reads for each; empty: nothing comes
  bool stored;              // after the rest of the transfer as the tool sends it
};

TEST_F(PushLoaderLine, AnswerFaultsAndFormatsShowOnTheirPacketOnly) {
  const Bytes image = Image(600);
  Bytes badSum = Answer4(2, 1);
  // The checksum is the third byte from the end; inverting it turns 0xB6 into 0x49 and leaves the
  // rest of the answer intact.
  badSum[badSum.size() - 3] ^= 0xFF;
  // The returned setter copies l, so it stays valid after this call has ended.
  auto length = [](std::uint16_t l) { return [l](DeviceOptions& o) { o.pushAnswerLength = l; }; };
  const AnswerCase cases[] = {
      {"data answered with L = 1", length(1), 3, 5, EncodePushPacket(2, Bytes{1}), true},
      {"end answered with L = 1", length(1), 6, 6, EncodePushPacket(3, Bytes{1}), true},
      {"data answered with L = 0", length(0), 3, 5, EncodePushPacket(2, {}), true},
      {"file information keeps L = 4", length(1), 1, 2, Answer4(1, 256), true},
      {"wrong type for data packet 1", [](DeviceOptions& o) { o.pushWrongType = NumberSet::Of(4); },
       4, 4, Answer4(3, 1), true},
      {"wrong type for the file information",
       [](DeviceOptions& o) { o.pushWrongType = NumberSet::Of(2); }, 2, 2, Answer4(2, 256), true},
      {"no answer to the file information",
       [](DeviceOptions& o) { o.pushNoAnswer = NumberSet::Range(1, 2); },
       1,
       2,
       {},
       true},
      {"no answer to the end",
       [](DeviceOptions& o) { o.pushNoAnswer = NumberSet::Of(6); },
       6,
       6,
       {},
       true},
      {"wrong checksum", [](DeviceOptions& o) { o.pushBadChecksum = NumberSet::Of(3); }, 3, 3,
       badSum, true},
      {"data packet 2 refused with 2",
       [](DeviceOptions& o) {
         // The case names count data packets from 0, so data packet 2 is packet 5 of the transfer,
         // with the last 88 bytes. Without them the image is incomplete and the end packet must
         // store nothing.
         o.refusePacket = Refusal{2, 2};
       },
       5, 5, Answer4(2, 2), false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions options;
    options.pushPacketSize = 256;
    c.set(options);
    StartLoader(options);
    const std::vector<Bytes> packets = Transfer(image, 256);
    ASSERT_EQ(packets.size(), 6u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const bool faulted = i + 1 >= c.first && i + 1 <= c.last;
      // Where silence is expected the whole time-out is spent waiting, so it is kept short.
      const Bytes answer = Exchange(packets[i], faulted && c.answer.empty() ? 200 : 1000);
      if (faulted) {
        EXPECT_EQ(answer, c.answer);
      } else {
        // An answer with L = 0 is still 9 bytes long, so this bound holds for every length tried,
        // and it guards the read of the type in byte 3.
        ASSERT_GE(answer.size(), 9u) << "packet " << i + 1;
        EXPECT_EQ(answer[3], packets[i][3]) << "packet " << i + 1;
      }
    }
    EXPECT_EQ(Stats().imagesStored, c.stored ? 1u : 0u);
  }
}

struct DataCase {
  const char* name;
  std::vector<Bytes> before;  // accepted first
  Bytes packet;
  std::uint32_t value;  // of its answer
};

TEST_F(PushLoaderLine, RefusesDataThatDoesNotContinueTheAnnouncedImage) {
  const Bytes image = Image(100);
  Bytes badSum = Data(0, image, 10);
  // One flipped bit in the checksum; offset and data stay acceptable, so only the checksum can be
  // the ground for refusal.
  badSum[badSum.size() - 3] ^= 0x01;
  const DataCase cases[] = {
      {"no file information", {}, Data(0, image, 10), kPushNoFileInfo},
      {"offset skips bytes", {Info(100), Data(0, image, 10)}, Data(20, image, 10), kPushBadOffset},
      {"offset repeats", {Info(100), Data(0, image, 10)}, Data(0, image, 10), kPushBadOffset},
      {"over the packet size", {Info(100)}, Data(0, image, 33), kPushTooLong},
      {"past the image", {Info(40), Data(0, image, 32)}, Data(32, image, 9), kPushTooLong},
      {"no data", {Info(100)}, Data(0, image, 0), kPushEmpty},
      {"bad checksum", {Info(100)}, badSum, kPushBadChecksum},
      {"no offset", {Info(100)}, EncodePushPacket(2, Bytes{0, 0}), kPushBadPacket},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions options;
    options.pushPacketSize = 32;
    StartLoader(options);
    for (const Bytes& packet : c.before) {
      const Bytes answer = Exchange(packet);
      ASSERT_EQ(answer.size(), 13u);
      // Proves that the setup packets were accepted, so the refusal below belongs to the packet
      // under test: file information returns the packet size 32, data returns 1.
      ASSERT_EQ(ReadBe32(answer, 6), answer[3] == 1 ? 32u : 1u);
    }
    EXPECT_EQ(Exchange(c.packet), Answer4(2, c.value));
    EXPECT_EQ(Stats().loaderRefusals, 1u);
  }
}

TEST_F(PushLoaderLine, StoresOnlyACompleteImageEndedWith0x01) {
  const Bytes image = Image(300);
  const struct {
    const char* name;
    std::size_t dataPackets;  // of 2 (256 + 44)
    std::uint8_t end;
    bool stored;
  } cases[] = {
      {"whole, 0x01", 2, 1, true},
      {"whole, 0x02", 2, 2, false},
      {"short, 0x01", 1, 1, false},
      {"nothing, 0x01", 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions options;
    options.pushPacketSize = 256;
    options.expectedImage = image;
    StartLoader(options);
    std::vector<Bytes> packets = Transfer(image, 256);
    // Keeps the two file information packets and the wanted number of data packets. The end packet
    // built by Transfer always drops out, since each case sends its own.
    packets.resize(2 + c.dataPackets);
    for (const Bytes& packet : packets) ASSERT_EQ(Exchange(packet).size(), 13u);
    // The answer to the end tells whether the image was stored: 1 if so, 0 if not, also for a
    // whole image ended with 0x02.
    EXPECT_EQ(Exchange(End(c.end)), Answer4(3, c.stored ? 1 : 0));
    const DeviceStats stats = Stats();
    EXPECT_EQ(stats.imagesStored, c.stored ? 1u : 0u);
    EXPECT_EQ(stats.lastEnd, c.end);
    EXPECT_EQ(log_.Has("stored image equals the expected image"), c.stored) << log_.All();
    EXPECT_EQ(log_.Has("nothing stored"), !c.stored) << log_.All();
  }
}

}  // namespace
}  // namespace vid::sim
