// The byte vectors the two loader protocols and the command-mode payloads are defined by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/image_packets.h"
#include "device/loader_frames.h"
#include "device/loader_packets.h"
#include "device/pull_download.h"

namespace vid {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte and lets spaces fall between pairs, so "AA 55" gives {0xAA, 0x55}.
// A lone last digit is dropped silently, and std::stoi throws on a pair that does not start with a
// hex digit.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The two bytes after AA 55 are a length, low byte first, counting the code and its payload: code
// 1 with four baud bytes gives 05 00. The CRC covers everything before it, marker included, and
// also goes low byte first, so D200 for code 4 ends the frame as 00 D2.
TEST(LoaderFrames, FixedFramesByteForByte) {
  const Bytes baud = {0x80, 0x25, 0x00, 0x00};
  const Bytes status0 = {0x00};
  const struct {
    const char* name;
    Bytes frame;
    const char* expected;
  } cases[] = {
      {"start request", BuildFrame(pull::kCodeStartRequest, {}), "AA 55 01 00 06 42 F2"},
      {"code 1 with 9600", BuildFrame(pull::kCodeStarted, {baud}),
       "AA 55 05 00 01 80 25 00 00 F4 17"},
      {"answer to code 4", BuildFrame(pull::kCodeEcho4, {}), "AA 55 01 00 04 00 D2"},
      {"answer to code 5", BuildFrame(pull::kCodeEcho5, {}), "AA 55 01 00 05 21 C2"},
      {"end answer, status 0", BuildFrame(pull::kCodeEnd, {status0}), "AA 55 02 00 03 00 74 E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.frame, Hex(c.expected)) << c.name;
}

TEST(LoaderFrames, PayloadIsTheRangesInOrder) {
  const Bytes a = {1, 2}, b = {}, c = {3};
  const Bytes frame = BuildFrame(2, {a, b, c});
  // Three payload bytes plus seven of framing: marker 2, length 2, code 1, CRC 2. The empty range
  // b adds nothing.
  ASSERT_EQ(frame.size(), 3u + 7u);
  EXPECT_EQ(Bytes(frame.begin() + 4, frame.begin() + 8), (Bytes{2, 1, 2, 3}));
  EXPECT_EQ(ParseFrame(frame).result, kReadOk);
  // The parsed content starts with the code byte, not with the payload.
  EXPECT_EQ(ParseFrame(frame).content, (Bytes{2, 1, 2, 3}));
}

TEST(LoaderFrames, ParseRejectsDamage) {
  const Bytes good = Hex("AA 55 02 00 03 00 74 E9");
  ASSERT_EQ(good.size(), 8u);
  Bytes badCrc = good;
  badCrc[7] ^= 1;
  Bytes badMarker = good;
  badMarker[1] = 0x56;
  Bytes badLength = good;
  // Claims three content bytes where the frame holds two, so the CRC would have to end one byte
  // past the buffer.
  badLength[2] = 3;
  for (const Bytes& frame : {badCrc, badMarker, badLength}) {
    EXPECT_EQ(ParseFrame(frame).result, kReadBadFrame);
  }
}

TEST(LoaderFrames, Crc16XmodemCheckValue) {
  const std::string check = "123456789";
  // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits. It pins the
  // polynomial and the zero start value apart from any frame.
  EXPECT_EQ(Crc16Xmodem(Bytes(check.begin(), check.end())), 0x31C3);
}

// Unlike the frames above, length and offset go high byte first here. The byte before 54 43 is the
// low byte of the sum of everything ahead of it: for the 1000-byte file information the sum is
// 0x19F, so 9F is sent.
TEST(LoaderPackets, PacketsByteForByte) {
  const Bytes size1000 = {0x00, 0x00, 0x03, 0xE8};
  const Bytes data = {0x11, 0x22, 0x33};
  const std::uint8_t complete = push::kEndComplete, failed = push::kEndFailed;
  const struct {
    const char* name;
    Bytes packet;
    const char* expected;
  } cases[] = {
      {"file information, 1000 bytes", BuildPacket(push::kTypeFileInfo, size1000.data(), 4, 0),
       "53 59 03 01 00 04 00 00 03 E8 9F 54 43"},
      {"data 11 22 33 at 0x100", BuildPacket(push::kTypeData, data.data(), 7, 0x100),
       "53 59 03 02 00 07 00 00 01 00 11 22 33 1F 54 43"},
      {"end, complete", BuildPacket(push::kTypeEnd, &complete, 1, 0),
       "53 59 03 03 00 01 01 B4 54 43"},
      {"end, failed", BuildPacket(push::kTypeEnd, &failed, 1, 0), "53 59 03 03 00 01 02 B5 54 43"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.packet, Hex(c.expected)) << c.name;
}

TEST(ImagePackets, PaddingAndChecksums) {
  const Bytes image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Images are padded to a multiple of four: 10 bytes need 2 more, 12 need none.
  EXPECT_EQ(ImagePaddingCount(10), 2u);
  EXPECT_EQ(ImagePaddingCount(12), 0u);
  EXPECT_EQ(ImagePaddingCount(1), 3u);
  // Padding counts as 0xFF in the sum: 1 to 10 add up to 55, two padding bytes add 510, and 565 is
  // 0x235.
  EXPECT_EQ(ByteSum(image, ImagePaddingCount(image.size())), 0x235u);

  Bytes packet;
  // The serial number comes first, then the sum of this packet alone, both low byte first: 9 + 10
  // + 510 = 529 = 0x211.
  BuildImagePacket(2, std::span(image).subspan(8), 2, packet);
  EXPECT_EQ(packet, Hex("02 00 00 00 11 02 00 00 09 0A FF FF"));
  // The same buffer is used again on purpose: the builder must replace the old packet, not append
  // to it.
  BuildImagePacket(0, std::span(image).first(4), 0, packet);
  EXPECT_EQ(packet, Hex("00 00 00 00 0A 00 00 00 01 02 03 04"));

  // The size sent is the unpadded 10, while the sum includes the padding.
  EXPECT_EQ(BuildImageInfo(1, 10, 0x235), Hex("01 00 00 00 0A 00 00 00 35 02 00 00"));
}

TEST(ProgressScale, SearchesBackFrom81920InsideTheImage) {
  Bytes big(0x14000 + 100, 0x11);
  // The image runs to offset 82019, but the search starts at 81920, so the bytes behind that do
  // not count.
  EXPECT_EQ(ProgressScale(big), 81920u);

  // Bytes k+1 .. 81920 all 0xFF and byte k not: S = k.
  std::fill(big.begin() + 50001, big.begin() + 0x14001, 0xFF);
  EXPECT_EQ(ProgressScale(big), 50000u);

  // A short image is searched from its last byte.
  Bytes small(1000, 0x22);
  EXPECT_EQ(ProgressScale(small), 999u);
  // Nothing but 0xFF after offset 0: the scale is the searched length, never 0.
  Bytes blank(1000, 0xFF);
  EXPECT_EQ(ProgressScale(blank), 1000u);
  Bytes bigBlank(0x20000, 0xFF);
  // Offsets 0 to 81920 are 81921 bytes, the longest length that can be searched.
  EXPECT_EQ(ProgressScale(bigBlank), 81921u);
  // A byte other than 0xFF at offset 0 would give 0, so the length 1 is returned instead.
  EXPECT_EQ(ProgressScale(Bytes{0x00}), 1u);
}

// What a device-requested transfer sent, merged from requests in any order, repeated, overlapping
// or past the end; and what it left out of a 100-byte image whose bytes 40..59 are 0xFF.
TEST(SentRanges, CountsEachImageByteOnceAndJudgesWhatWasLeftOut) {
  Bytes image(100, 0x11);
  std::fill(image.begin() + 40, image.begin() + 60, 0xFF);
  using Range = std::pair<std::uint64_t, std::uint64_t>;
  const struct {
    const char* name;
    std::vector<Range> sent;  // offset, count
    std::uint64_t covered;
    std::uint64_t unsent;
    // Compared only when something was left out, so its value in the fully sent rows has no
    // effect.
    bool allErased;
  } rows[] = {
      {"nothing", {}, 0, 100, false},
      {"all at once", {{0, 100}}, 100, 0, true},
      {"in order", {{0, 30}, {30, 30}, {60, 40}}, 100, 0, true},
      {"backwards, touching", {{60, 40}, {30, 30}, {0, 30}}, 100, 0, true},
      {"repeated and overlapping", {{0, 50}, {0, 50}, {20, 20}, {45, 55}}, 100, 0, true},
      {"one range swallows several", {{10, 5}, {20, 5}, {30, 5}, {0, 100}}, 100, 0, true},
      {"the erased hole left out", {{0, 40}, {60, 40}}, 80, 20, true},
      {"part of the hole and a byte before it", {{0, 39}, {50, 50}}, 89, 11, false},
      {"the tail left out", {{0, 60}}, 60, 40, false},
      {"empty answers", {{0, 0}, {100, 0}, {0, 100}}, 100, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SentRanges sent;
    // Ranges go in exactly as listed, because the merge must not depend on their order. For {0,
    // 39} and {50, 50} the gap is 39..49: 11 bytes, and byte 39 is 0x11, so the rest is not all
    // erased.
    for (const auto& [offset, count] : row.sent) sent.Add(offset, count);
    EXPECT_EQ(sent.covered(), row.covered);
    const SentRanges::Unsent unsent = sent.Outside(image);
    EXPECT_EQ(unsent.count, row.unsent);
    if (unsent.count > 0) {
      EXPECT_EQ(unsent.allErased, row.allErased);
    }
  }
}

}  // namespace
}  // namespace vid
