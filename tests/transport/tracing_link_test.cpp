// The tracing link over the in-memory line: every block written and read reaches the sink with the
// line's own time, what passes through is unchanged, and the records read as the trace lines the
// command line prints.
#include "transport/tracing_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "transport/memory_link.h"

namespace vid {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Answers every block with its bytes complemented, 300 ms later, in one write.
class ComplementPeer : public LinkPeer {
 public:
  void OnBytes(MemoryLink& self) override {
    std::uint8_t b = 0;
    while (self.ReadSome(&b, 1, 0) == 1) answer_.push_back(static_cast<std::uint8_t>(~b));
    due_ = self.Now() + 300ms;
  }
  std::optional<ILink::Clock::time_point> NextWake() const override {
    if (answer_.empty()) return std::nullopt;
    return due_;
  }
  void OnWake(MemoryLink& self) override {
    self.Write(answer_.data(), static_cast<int>(answer_.size()), 0);
    answer_.clear();
  }

 private:
  Bytes answer_;
  ILink::Clock::time_point due_;
};

// A record as the test keeps it: the bytes copied, since the sink's are valid only in the call.
struct Seen {
  TraceRecord::Kind kind;
  ILink::Clock::duration at;  // since the line's start
  Bytes bytes;
  int requested;
  LinkError error;
};

TEST(TracingLink, HandsEveryBlockToTheSinkAndChangesNothing) {
  MemoryLink::Pair pair = MemoryLink::CreatePair("mem/COM3");
  MemoryLink* device = pair.far.get();
  MemoryLink* tool = pair.near.get();
  ComplementPeer peer;
  device->OpenAsDevice();
  device->SetPeer(&peer);
  const ILink::Clock::time_point start = device->Now();
  std::vector<Seen> seen;
  TracingLink link(std::move(pair.near), [&](const TraceRecord& r) {
    seen.push_back({r.kind, r.at - start, Bytes(r.bytes.begin(), r.bytes.end()), r.requested,
                    r.error});
  });

  tool->FailOpens(LinkError::kPortBusy);
  EXPECT_EQ(link.Open("mem/COM3", 115200), LinkError::kPortBusy);
  EXPECT_FALSE(link.IsOpen());
  tool->FailOpens(LinkError::kNone);
  ASSERT_EQ(link.Open("mem/COM3", 115200), LinkError::kNone);
  EXPECT_EQ(link.path(), "mem/COM3");
  EXPECT_EQ(link.baud(), 115200u);

  const Bytes command = {0x5A, 0xA5, 0x01};
  ASSERT_EQ(link.Write(command.data(), 3, 100), 3);
  Bytes in(4, 0);
  // Three bytes come 300 ms on; the fourth never does, so the read waits out its time on the
  // line's clock and returns what came.
  EXPECT_EQ(link.Read(in.data(), 4, 1000), 3);
  EXPECT_EQ(in, (Bytes{0xA5, 0x5A, 0xFE, 0x00}));
  EXPECT_EQ(link.Now() - start, 1000ms);
  EXPECT_EQ(link.ReadSome(in.data(), 4, 50), 0);  // nothing there: nothing recorded

  ASSERT_EQ(link.Write(command.data(), 1, 100), 1);
  EXPECT_EQ(link.ReadSome(in.data(), 4, 1000), 1);
  EXPECT_EQ(in[0], 0xA5);

  device->Unplug();
  EXPECT_EQ(link.Write(command.data(), 3, 100), 0);  // the short write is recorded too
  EXPECT_TRUE(link.hungUp());
  EXPECT_EQ(link.Write(command.data(), 3, 100), 0);  // the hang-up is told once
  link.Close();
  link.Close();  // not open any more: no second record

  using K = TraceRecord::Kind;
  const std::vector<Seen> expected = {
      {K::kOpen, 0ms, {}, 0, LinkError::kPortBusy},
      {K::kOpen, 0ms, {}, 0, LinkError::kNone},
      {K::kSent, 0ms, command, 3, LinkError::kNone},
      {K::kReceived, 1000ms, {0xA5, 0x5A, 0xFE}, 0, LinkError::kNone},
      {K::kSent, 1050ms, {0x5A}, 1, LinkError::kNone},
      {K::kReceived, 1350ms, {0xA5}, 0, LinkError::kNone},
      {K::kSent, 1350ms, {}, 3, LinkError::kNone},
      {K::kHangUp, 1350ms, {}, 0, LinkError::kNone},
      {K::kSent, 1350ms, {}, 3, LinkError::kNone},
      {K::kClose, 1350ms, {}, 0, LinkError::kNone},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].kind, expected[i].kind);
    EXPECT_EQ(seen[i].at, expected[i].at);
    EXPECT_EQ(seen[i].bytes, expected[i].bytes);
    EXPECT_EQ(seen[i].requested, expected[i].requested);
    EXPECT_EQ(seen[i].error, expected[i].error);
  }
}

TEST(TracingLink, FormatsRecordsAsTraceLines) {
  const ILink::Clock::time_point start{};
  Bytes block(33);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 8 + i / 32);
  const Bytes frame = {0x5A, 0xA5, 0x0F};
  const std::string row32 =
      " 00 08 10 18 20 28 30 38 40 48 50 58 60 68 70 78 80 88 90 98 A0 A8 B0 B8 C0 C8 D0 D8 E0 E8 "
      "F0 F8";

  struct Row {
    const char* name;
    TraceRecord::Kind kind;
    std::chrono::microseconds at;
    Bytes bytes;
    int requested;
    LinkError error;
    std::string prefix;
    std::vector<std::string> lines;
  };
  using K = TraceRecord::Kind;
  const Row rows[] = {
      {"Open", K::kOpen, 0us, {}, 0, LinkError::kNone, "",
       {"trace      0.000 ms open /dev/ttyUSB0 at 115200 baud"}},
      {"OpenFailed", K::kOpen, 2500us, {}, 0, LinkError::kPortBusy, "",
       {"trace      2.500 ms open /dev/ttyUSB0 at 115200 baud: " +
        std::string(LinkErrorText(LinkError::kPortBusy))}},
      {"SentWithPort", K::kSent, 1234567us, frame, 3, LinkError::kNone, "[COM5] ",
       {"[COM5] trace   1234.567 ms sent 3: 5A A5 0F"}},
      {"ShortWrite", K::kSent, 7us, Bytes(frame.begin(), frame.begin() + 1), 3, LinkError::kNone,
       "", {"trace      0.007 ms sent 1 of 3: 5A"}},
      {"NothingWritten", K::kSent, 0us, {}, 3, LinkError::kNone, "",
       {"trace      0.000 ms sent 0 of 3:"}},
      {"LongBlockWraps", K::kReceived, 40ms, block, 0, LinkError::kNone, "[COM6] ",
       {"[COM6] trace     40.000 ms recv 33:" + row32, "[COM6] trace     40.000 ms recv +32: 01"}},
      {"Close", K::kClose, 1s, {}, 0, LinkError::kNone, "", {"trace   1000.000 ms close"}},
      {"HangUp", K::kHangUp, 1s, {}, 0, LinkError::kNone, "",
       {"trace   1000.000 ms hung up: the other side closed the line or the port vanished"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TraceRecord record;
    record.kind = row.kind;
    record.at = start + row.at;
    record.bytes = row.bytes;
    record.requested = row.requested;
    record.path = "/dev/ttyUSB0";
    record.baud = 115200;
    record.error = row.error;
    EXPECT_EQ(FormatTrace(record, start, row.prefix), row.lines);
  }
}

}  // namespace
}  // namespace vid
