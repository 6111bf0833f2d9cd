// Random and damaged input for every parser that reads bytes from the line, on both sides. Seeded,
// so a failure repeats; run under the address and undefined-behaviour sanitizers to catch reads
// past a buffer. Each property would fail on a parser that accepts damage or loses a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "device/loader_frames.h"
#include "device/loader_packets.h"
#include "sim/loader_wire.h"

namespace vid {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kRounds = 20000;

// A line that holds exactly the given bytes: reads take what is there and never block.
class ScriptedLine : public IRadarDevice {
 public:
  explicit ScriptedLine(Bytes input) : input_(std::move(input)) {}
  int ReadBytes(std::uint8_t* buffer, int count, int, int) override {
    EXPECT_GE(count, 0);
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)),
                                         input_.size() - at_);
    if (n > 0) std::memcpy(buffer, input_.data() + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  int WriteBytes(const std::uint8_t*, int count, int) override { return count; }
  int Settle(int) override { return 0; }
  std::size_t consumed() const { return at_; }

 private:
  Bytes input_;
  std::size_t at_ = 0;
};

Bytes RandomBytes(std::mt19937& rng, std::size_t maxSize) {
  Bytes out(std::uniform_int_distribution<std::size_t>(0, maxSize)(rng));
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Random bytes that often look like the start of a frame, so the parsers get past their first check.
Bytes RandomLineInput(std::mt19937& rng, std::initializer_list<std::uint8_t> start) {
  Bytes out = RandomBytes(rng, 80);
  if (rng() % 2) out.insert(out.begin(), start.begin(), start.end());
  return out;
}

TEST(PullFrameFuzz, RandomInputIsRejectedOrReEncodesToWhatWasRead) {
  std::mt19937 rng(1);
  for (int round = 0; round < kRounds; ++round) {
    ScriptedLine line(RandomLineInput(rng, {0xAA, 0x55}));
    const FrameRead read = ReadFrame(&line);
    ASSERT_TRUE(read.result == kReadOk || read.result == kReadTooFew ||
                read.result == kReadBadFrame);
    if (read.result == kReadOk) {
      ASSERT_FALSE(read.content.empty());
      const Bytes payload(read.content.begin() + 1, read.content.end());
      EXPECT_EQ(BuildFrame(read.content[0], {payload}).size(), line.consumed());
    }
  }
}

TEST(PullFrameFuzz, EverySingleByteDamageIsDetected) {
  std::mt19937 rng(2);
  for (int round = 0; round < 2000; ++round) {
    const Bytes payload = RandomBytes(rng, 40);
    const Bytes good = BuildFrame(static_cast<std::uint8_t>(rng()), {payload});
    ASSERT_EQ(ParseFrame(good).result, kReadOk);
    Bytes bad = good;
    const std::size_t at = rng() % bad.size();
    bad[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    EXPECT_EQ(ParseFrame(bad).result, kReadBadFrame) << "damage at byte " << at;
  }
}

TEST(PushAnswerFuzz, RandomAnswersGiveAResultAndTouchTheValueOnlyOnSuccess) {
  std::mt19937 rng(3);
  const std::uint8_t data[4] = {0, 0, 0, 1};
  for (int round = 0; round < kRounds; ++round) {
    const auto type = static_cast<std::uint8_t>(1 + rng() % 3);
    Bytes input = RandomLineInput(rng, {'S', 'Y', 0x03, type});
    ScriptedLine line(input);
    std::uint32_t value = 0xDEADBEEF;
    const std::uint16_t result = ExchangePacket(&line, type, data, 4, 10, 0, &value);
    ASSERT_TRUE(result == 0 || result == kReadTooFew || result == kReadBadFrame) << result;
    if (result != 0) {
      EXPECT_EQ(value, 0xDEADBEEFu);
    }
    EXPECT_LE(line.consumed(), input.size());
  }
}

TEST(DeviceSplitterFuzz, FramesHiddenInNoiseAreFoundWhole) {
  std::mt19937 rng(4);
  for (int round = 0; round < 500; ++round) {
    Bytes stream;
    std::vector<Bytes> pullSent;
    std::vector<Bytes> pushSent;
    Bytes pushStream;
    for (int i = 0; i < 5; ++i) {
      // Noise with no whole start marker: the framings have no time-out, so a false start with a
      // large length would rightly wait for its bytes. Lone marker bytes stay in.
      Bytes noise = RandomBytes(rng, 30);
      for (std::size_t k = 0; k + 1 < noise.size(); ++k) {
        if ((noise[k] == 0xAA && noise[k + 1] == 0x55) || (noise[k] == 'S' && noise[k + 1] == 'Y')) {
          noise[k + 1] = 0;
        }
      }
      if (!noise.empty() && (noise.back() == 0xAA || noise.back() == 'S')) noise.back() = 0;
      stream.insert(stream.end(), noise.begin(), noise.end());
      pushStream.insert(pushStream.end(), noise.begin(), noise.end());
      const Bytes body = RandomBytes(rng, 20);
      const auto code = static_cast<std::uint8_t>(rng());
      Bytes content{code};
      content.insert(content.end(), body.begin(), body.end());
      pullSent.push_back(content);
      const Bytes frame = sim::EncodePullFrame(code, body);
      stream.insert(stream.end(), frame.begin(), frame.end());
      const Bytes packet = sim::EncodePushPacket(code, body);
      pushSent.push_back(body);
      pushStream.insert(pushStream.end(), packet.begin(), packet.end());
    }

    sim::PullFrameSplitter pull;
    sim::PushPacketSplitter push;
    // Fed in random pieces, as reads from a line come.
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 16, stream.size() - at);
      pull.Feed(std::span(stream).subspan(at, n));
      at += n;
    }
    push.Feed(pushStream);

    std::vector<Bytes> pullFound;
    while (auto content = pull.Next()) pullFound.push_back(*content);
    std::vector<Bytes> pushFound;
    while (auto packet = push.Next()) {
      if (packet->checksumOk) pushFound.push_back(packet->body);
    }
    // Every frame sent appears, in order, among those found.
    auto found = pullFound.begin();
    for (const Bytes& sent : pullSent) {
      found = std::find(found, pullFound.end(), sent);
      ASSERT_NE(found, pullFound.end()) << "round " << round;
      ++found;
    }
    auto foundPacket = pushFound.begin();
    for (const Bytes& sent : pushSent) {
      foundPacket = std::find(foundPacket, pushFound.end(), sent);
      ASSERT_NE(foundPacket, pushFound.end()) << "round " << round;
      ++foundPacket;
    }
  }
}

TEST(DeviceSplitterFuzz, FalseStartWithoutTheThirdMarkerByteDoesNotHoldTheLine) {
  Bytes stream = {'S', 'Y', 0x0D, 0xC2, 0xFB, 0x5C};  // as if 64348 body bytes were to follow
  const Bytes body = {1, 2, 3};
  const Bytes packet = sim::EncodePushPacket(2, body);
  stream.insert(stream.end(), packet.begin(), packet.end());
  sim::PushPacketSplitter push;
  push.Feed(stream);
  const auto found = push.Next();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->body, body);
}

}  // namespace
}  // namespace vid
