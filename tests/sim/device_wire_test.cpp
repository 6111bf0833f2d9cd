// The virtual device seen from the wire, byte for byte: what the tool's library cannot show (a
// repeated frame answered with the very same bytes, frames that want no answer, faults on the
// bytes), and the fault texts of the command line.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/command_channel.h"
#include "transport/tty_link.h"
#include "sim/command_device.h"
#include "sim/virtual_device.h"

namespace vid::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

class Wire : public ::testing::Test {
 protected:
  void Start(DeviceOptions options = {}) {
    device_ = std::make_unique<VirtualDevice>(std::move(options));
    ASSERT_TRUE(device_->Start()) << device_->error();
    ASSERT_EQ(link_.Open(device_->slavePath(), 115200), LinkError::kNone);
  }

  void Send(channel::FrameKind kind, std::uint8_t seq, std::uint16_t code) {
    const Bytes frame = channel::EncodeFrame(kind, seq, code, {});
    ASSERT_EQ(link_.Write(frame.data(), static_cast<int>(frame.size()), 1000),
              static_cast<int>(frame.size()));
  }

  // Everything that arrives until the line has been quiet for quietMs.
  Bytes Receive(int quietMs = 150) {
    Bytes got;
    std::uint8_t buffer[512];
    for (;;) {
      const int n = link_.ReadSome(buffer, sizeof buffer, quietMs);
      if (n <= 0) return got;
      got.insert(got.end(), buffer, buffer + n);
    }
  }

  static Bytes Reply(std::uint8_t seq, std::uint16_t code, std::uint32_t value) {
    const Bytes body = {0,
                        0,
                        static_cast<std::uint8_t>(value),
                        static_cast<std::uint8_t>(value >> 8),
                        static_cast<std::uint8_t>(value >> 16),
                        static_cast<std::uint8_t>(value >> 24)};
    return channel::EncodeFrame(channel::FrameKind::kReply, seq, code, body);
  }

  std::unique_ptr<VirtualDevice> device_;
  TtyLink link_;
};

TEST_F(Wire, RepeatedFrameGetsTheStoredReplyAndANewNumberANewAnswer) {
  DeviceOptions options;
  options.resetDelayMs = 60'000;
  Start(options);
  Send(channel::FrameKind::kCommand, 9, channel::kCodeRunningMode);
  EXPECT_EQ(Receive(), Reply(9, channel::kCodeRunningMode, 2));
  Send(channel::FrameKind::kCommand, 9, channel::kCodeRunningMode);
  EXPECT_EQ(Receive(), Reply(9, channel::kCodeRunningMode, 2));
  EXPECT_EQ(device_->stats().duplicates, 1u);

  // Same number, other code: a new command, not a repeat.
  Send(channel::FrameKind::kCommand, 9, channel::kCodeDeviceId);
  EXPECT_EQ(Receive(), Reply(9, channel::kCodeDeviceId, 0x52414452));
  EXPECT_EQ(device_->stats().duplicates, 1u);

  // A repeated reset must not reset twice; the device is deaf while it reboots anyway.
  Send(channel::FrameKind::kCommand, 10, channel::kCodeSoftwareReset);
  Send(channel::FrameKind::kCommand, 10, channel::kCodeSoftwareReset);
  EXPECT_EQ(Receive(), Bytes{});
  EXPECT_EQ(device_->stats().resets, 1u);
}

TEST_F(Wire, FramesWantingNoAnswerActSilentlyAndRepliesAreIgnored) {
  Start();
  Send(channel::FrameKind::kCommandNoAnswer, 1, channel::kCodeEnterCommandMode);
  Send(channel::FrameKind::kReply, 2, channel::kCodeRunningMode);
  EXPECT_EQ(Receive(), Bytes{});
  ASSERT_TRUE(device_->WaitFor([](const DeviceStats& s) { return s.inCommandMode; }, 2s));
  EXPECT_EQ(device_->stats().framesByCode.count(channel::kCodeRunningMode), 0u);
  EXPECT_EQ(device_->stats().repliesSent, 0u);
}

TEST_F(Wire, ByteFaultsShapeTheRepliesOnTheLine) {
  DeviceOptions options;
  options.faults = {Fault::Garbage(1, 20), Fault::Corrupt(2), Fault::Drop(3),
                    Fault::Delay(200, 4, 4)};
  Start(options);
  const Bytes first = Reply(1, channel::kCodeRunningMode, 2);

  Send(channel::FrameKind::kCommand, 1, channel::kCodeRunningMode);
  const Bytes withGarbage = Receive();
  ASSERT_EQ(withGarbage.size(), 20 + first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), withGarbage.begin() + 20));

  Send(channel::FrameKind::kCommand, 2, channel::kCodeRunningMode);
  Bytes corrupted = Receive();
  Bytes expected = Reply(2, channel::kCodeRunningMode, 2);
  ASSERT_EQ(corrupted.size(), expected.size());
  expected[expected.size() / 2] ^= 0xFF;
  EXPECT_EQ(corrupted, expected);

  Send(channel::FrameKind::kCommand, 3, channel::kCodeRunningMode);
  EXPECT_EQ(Receive(), Bytes{});

  const auto start = Clock::now();
  Send(channel::FrameKind::kCommand, 4, channel::kCodeRunningMode);
  EXPECT_EQ(Receive(300), Reply(4, channel::kCodeRunningMode, 2));
  EXPECT_GE(Clock::now() - start, 200ms);

  const DeviceStats stats = device_->stats();
  EXPECT_EQ(stats.repliesSent, 3u);
  EXPECT_EQ(stats.repliesDropped, 1u);
  EXPECT_EQ(stats.bytesOut, 20 + 3 * first.size());
}

// The faults of a real line that keep the message whole but change when and how often it comes,
// and the one that loses bytes out of it.
TEST_F(Wire, SplitRepeatedAndShortenedRepliesOnTheLine) {
  DeviceOptions options;
  options.faults = {Fault::Split(200, 1, 1), Fault::Repeat(2, 2, 2), Fault::Lose(3, 5)};
  Start(options);

  // In three parts, 200 ms apart: after the first part the line is quiet for longer than 150 ms.
  const auto start = Clock::now();
  Send(channel::FrameKind::kCommand, 1, channel::kCodeRunningMode);
  const Bytes whole = Reply(1, channel::kCodeRunningMode, 2);
  Bytes parts;
  for (int i = 0; i < 3; ++i) {
    const Bytes part = Receive(150);
    ASSERT_FALSE(part.empty()) << "part " << i << " did not come";
    parts.insert(parts.end(), part.begin(), part.end());
  }
  EXPECT_EQ(parts, whole);
  EXPECT_GE(Clock::now() - start, 400ms);

  // Twice more: three copies back to back.
  Send(channel::FrameKind::kCommand, 2, channel::kCodeRunningMode);
  const Bytes once = Reply(2, channel::kCodeRunningMode, 2);
  Bytes thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), once.begin(), once.end());
  EXPECT_EQ(Receive(), thrice);

  // Five bytes from the middle go missing; the ends stay.
  Send(channel::FrameKind::kCommand, 3, channel::kCodeRunningMode);
  const Bytes full = Reply(3, channel::kCodeRunningMode, 2);
  const Bytes shortened = Receive();
  ASSERT_EQ(shortened.size(), full.size() - 5);
  EXPECT_EQ(shortened.front(), full.front());
  EXPECT_EQ(shortened.back(), full.back());
  EXPECT_EQ(device_->stats().repliesSent, 3u);
}

struct FaultText {
  const char* text;
  std::optional<Fault> expected;
};

TEST(ParseFault, ReadsEveryKindAndRejectsMalformedTexts) {
  const FaultText cases[] = {
      {"drop@2", Fault{FaultKind::kDropReply, 2, 2, {}}},
      {"drop@2-4", Fault{FaultKind::kDropReply, 2, 4, {}}},
      {"drop@3+", Fault{FaultKind::kDropReply, 3, kEveryMessage, {}}},
      {"drop", Fault{FaultKind::kDropReply, 1, kEveryMessage, {}}},
      {"corrupt@1", Fault{FaultKind::kCorruptReply, 1, 1, {}}},
      {"corrupt=0@1", Fault{FaultKind::kCorruptReply, 1, 1, 0}},
      {"garbage=32@5", Fault{FaultKind::kGarbageBeforeReply, 5, 5, 32}},
      {"delay=250", Fault{FaultKind::kDelayReply, 1, kEveryMessage, 250}},
      {"delay=250@2", Fault{FaultKind::kDelayReply, 2, 2, 250}},
      {"silence", Fault{FaultKind::kSilence, 1, kEveryMessage, {}}},
      {"silence@4", Fault{FaultKind::kSilence, 4, kEveryMessage, {}}},
      {"ignore@1", Fault{FaultKind::kIgnoreCommand, 1, 1, {}}},
      {"hangup=40", Fault{FaultKind::kHangUp, 1, kEveryMessage, 40}},
      {"stall=2500@2", Fault{FaultKind::kStallReading, 2, 2, 2500}},
      {"split=300", Fault{FaultKind::kSplitReply, 1, kEveryMessage, 300}},
      {"split=120@3-5", Fault{FaultKind::kSplitReply, 3, 5, 120}},
      {"repeat", Fault{FaultKind::kRepeatReply, 1, kEveryMessage, {}}},
      {"repeat=2@4+", Fault{FaultKind::kRepeatReply, 4, kEveryMessage, 2}},
      {"lose@2", Fault{FaultKind::kLoseBytes, 2, 2, {}}},
      {"lose=3@2", Fault{FaultKind::kLoseBytes, 2, 2, 3}},
      {"split", std::nullopt},
      {"", std::nullopt},
      {"drop@", std::nullopt},
      {"drop@0", std::nullopt},
      {"drop@4-2", std::nullopt},
      {"drop@x", std::nullopt},
      {"drop=3@1", std::nullopt},
      {"delay", std::nullopt},
      {"delay=-5", std::nullopt},
      {"delay=5ms", std::nullopt},
      {"hangup", std::nullopt},
      {"hangup=10@2", std::nullopt},
      {"stall@2", std::nullopt},
      {"ignore=1", std::nullopt},
      {"flood@1", std::nullopt},
  };
  for (const FaultText& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseFault(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->kind, c.expected->kind);
    EXPECT_EQ(got->first, c.expected->first);
    EXPECT_EQ(got->last, c.expected->last);
    EXPECT_EQ(got->value, c.expected->value);
  }
}

}  // namespace
}  // namespace vid::sim
