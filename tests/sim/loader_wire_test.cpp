// The device side's loader codecs against the byte vectors the two loader protocols are defined
// by, their splitters on damaged and piecemeal input, and the loaders' option texts.
#include "sim/loader_wire.h"

#include <gtest/gtest.h>

#include "sim/device_options.h"

namespace vid::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(LoaderWire, FramesAndPacketsMatchTheFixedBytes) {
  const struct {
    const char* name;
    Bytes encoded;
    Bytes expected;
  } cases[] = {
      {"start request", EncodePullFrame(6, {}), {0xAA, 0x55, 0x01, 0x00, 0x06, 0x42, 0xF2}},
      {"rate 9600",
       EncodePullFrame(1, Bytes{0x80, 0x25, 0, 0}),
       {0xAA, 0x55, 0x05, 0x00, 0x01, 0x80, 0x25, 0x00, 0x00, 0xF4, 0x17}},
      {"answer to code 4", EncodePullFrame(4, {}), {0xAA, 0x55, 0x01, 0x00, 0x04, 0x00, 0xD2}},
      {"answer to code 5", EncodePullFrame(5, {}), {0xAA, 0x55, 0x01, 0x00, 0x05, 0x21, 0xC2}},
      {"end answer 0",
       EncodePullFrame(3, Bytes{0}),
       {0xAA, 0x55, 0x02, 0x00, 0x03, 0x00, 0x74, 0xE9}},
      {"file information, 1000 bytes",
       EncodePushPacket(1, Bytes{0, 0, 0x03, 0xE8}),
       {0x53, 0x59, 0x03, 0x01, 0x00, 0x04, 0x00, 0x00, 0x03, 0xE8, 0x9F, 0x54, 0x43}},
      {"data 11 22 33 at 0x100",
       EncodePushPacket(2, Bytes{0, 0, 1, 0, 0x11, 0x22, 0x33}),
       {0x53, 0x59, 0x03, 0x02, 0x00, 0x07, 0x00, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x1F, 0x54,
        0x43}},
      {"end 0x01",
       EncodePushPacket(3, Bytes{1}),
       {0x53, 0x59, 0x03, 0x03, 0x00, 0x01, 0x01, 0xB4, 0x54, 0x43}},
      {"end 0x02",
       EncodePushPacket(3, Bytes{2}),
       {0x53, 0x59, 0x03, 0x03, 0x00, 0x01, 0x02, 0xB5, 0x54, 0x43}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.name;
  const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc16Xmodem(check), 0x31C3);
}

TEST(LoaderWire, PullSplitterResynchronisesAfterNoiseAndBadCrc) {
  Bytes stream = {0x00, 0xAA, 0x13, 0x55};
  const Bytes first = EncodePullFrame(2, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  Bytes damaged = EncodePullFrame(3, Bytes{0});
  damaged.back() ^= 0x01;
  const Bytes last = EncodePullFrame(5, {});
  for (const Bytes& part : {first, damaged, last})
    stream.insert(stream.end(), part.begin(), part.end());

  PullFrameSplitter splitter;
  std::vector<Bytes> contents;
  for (const std::uint8_t byte : stream) {  // one byte at a time, as a slow line brings them
    splitter.Feed({&byte, 1});
    while (auto content = splitter.Next()) contents.push_back(*content);
  }
  EXPECT_EQ(contents, (std::vector<Bytes>{{2, 1, 2, 3, 4, 5, 6, 7, 8}, {5}}));
  EXPECT_EQ(splitter.badFrames(), 1u);
}

TEST(LoaderWire, PushSplitterReportsABadChecksumAndSkipsAPacketWithoutItsEnd) {
  Bytes badSum = EncodePushPacket(2, Bytes{0, 0, 0, 0, 9});
  badSum[badSum.size() - 3] ^= 0x10;
  Bytes noEnd = EncodePushPacket(1, Bytes{0, 0, 0, 4});
  noEnd.back() = 'X';
  const Bytes good = EncodePushPacket(3, Bytes{1});
  Bytes stream = {'S', 0x00};
  for (const Bytes& part : {badSum, noEnd, good})
    stream.insert(stream.end(), part.begin(), part.end());

  PushPacketSplitter splitter;
  splitter.Feed(stream);
  const auto a = splitter.Next();
  const auto b = splitter.Next();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->type, 2);
  EXPECT_EQ(a->body, (Bytes{0, 0, 0, 0, 9}));
  EXPECT_FALSE(a->checksumOk);
  EXPECT_EQ(b->type, 3);
  EXPECT_TRUE(b->checksumOk);
  EXPECT_FALSE(splitter.Next());
}

TEST(LoaderOptionTexts, ParseNumberListsExtraFramesAndPersonalities) {
  const struct {
    const char* text;
    std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> ranges;
  } lists[] = {
      {"3", {{{3, 3}}}},    {"2-4", {{{2, 4}}}}, {"1,5+", {{{1, 1}, {5, kEveryMessage}}}},
      {"", std::nullopt},   {"0", std::nullopt}, {"4-2", std::nullopt},
      {"1,", std::nullopt}, {"x", std::nullopt},
  };
  for (const auto& c : lists) {
    const auto got = ParseNumberSet(c.text);
    ASSERT_EQ(got.has_value(), c.ranges.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->ranges, *c.ranges) << c.text;
  }
  EXPECT_TRUE(ParseNumberSet("1,5+")->Has(7));
  EXPECT_FALSE(ParseNumberSet("1,5+")->Has(3));

  const struct {
    const char* text;
    std::optional<PullExtraKind> kind;
    std::uint8_t code;
    std::uint64_t before;
  } extras[] = {
      {"unknown@2", PullExtraKind::kUnknownCode, 7, 2},
      {"unknown=1@1", PullExtraKind::kUnknownCode, 1, 1},
      {"short@3", PullExtraKind::kOddLength, 2, 3},
      {"short=4@1", PullExtraKind::kOddLength, 4, 1},
      {"code4@1", PullExtraKind::kCode4, 4, 1},
      {"code5@9", PullExtraKind::kCode5, 5, 9},
      {"unknown=3@1", std::nullopt, 0, 0},  // 3 is a code the loop handles
      {"short=5@1", std::nullopt, 0, 0},
      {"code4=2@1", std::nullopt, 0, 0},
      {"code4", std::nullopt, 0, 0},
      {"code4@0", std::nullopt, 0, 0},
      {"unknown=300@1", std::nullopt, 0, 0},
  };
  for (const auto& c : extras) {
    const auto got = ParsePullExtra(c.text);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind) << c.text;
    EXPECT_EQ(got->code, c.code) << c.text;
    EXPECT_EQ(got->beforeRequest, c.before) << c.text;
  }

  EXPECT_EQ(ParsePersonality("push"), PersonalityKind::kPushLoader);
  EXPECT_EQ(ParsePersonality("pull-loader"), PersonalityKind::kPullLoader);
  EXPECT_EQ(ParsePersonality("command"), PersonalityKind::kCommandChannel);
  EXPECT_EQ(ParsePersonality("loader"), std::nullopt);
}

}  // namespace
}  // namespace vid::sim
