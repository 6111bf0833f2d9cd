// The in-memory line: what each end sees, the clock that moves only by waiting, and a peer's
// late answers arriving at their own time inside the other end's wait.
#include "transport/memory_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vid {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Answers every byte with its complement, after delay.
class LatePeer : public LinkPeer {
 public:
  explicit LatePeer(ILink::Clock::duration delay) : delay_(delay) {}
  void OnBytes(MemoryLink& self) override {
    std::uint8_t b = 0;
    while (self.ReadSome(&b, 1, 0) == 1) {
      due_.push_back({static_cast<std::uint8_t>(~b), self.Now() + delay_});
    }
  }
  std::optional<ILink::Clock::time_point> NextWake() const override {
    if (due_.empty()) return std::nullopt;
    return due_.front().second;
  }
  void OnWake(MemoryLink& self) override {
    while (!due_.empty() && due_.front().second <= self.Now()) {
      self.Write(&due_.front().first, 1, 0);
      due_.erase(due_.begin());
    }
  }
  std::uint32_t openedAt = 0;
  void OnOpen(MemoryLink&, std::uint32_t baud) override { openedAt = baud; }

 private:
  ILink::Clock::duration delay_;
  std::vector<std::pair<std::uint8_t, ILink::Clock::time_point>> due_;
};

struct Line {
  explicit Line(ILink::Clock::duration delay) : peer(delay) {
    MemoryLink::Pair pair = MemoryLink::CreatePair("mem/COM3");
    tool = std::move(pair.near);
    device = std::move(pair.far);
    device->OpenAsDevice();
    device->SetPeer(&peer);
  }
  LatePeer peer;
  std::unique_ptr<MemoryLink> tool;
  std::unique_ptr<MemoryLink> device;
};

TEST(MemoryLink, WaitsMoveTheClockToTheAnswerOrTheTimeOut) {
  struct Row {
    const char* name;
    std::chrono::milliseconds delay;
    int timeoutMs;
    int expected;  // bytes read of 2
    std::chrono::milliseconds took;
  };
  const Row rows[] = {
      {"AnswerInTime", 300ms, 2000, 2, 300ms},
      {"AnswerTooLate", 2500ms, 2000, 0, 2000ms},
      {"AnswerAtTheDeadline", 2000ms, 2000, 2, 2000ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Line line(row.delay);
    ASSERT_EQ(line.tool->Open("mem/COM3", 115200), LinkError::kNone);
    EXPECT_EQ(line.peer.openedAt, 115200u);
    const Bytes out = {0x0F, 0xF0};
    ASSERT_EQ(line.tool->Write(out.data(), 2, 100), 2);
    const auto start = line.tool->Now();
    Bytes in(2);
    EXPECT_EQ(line.tool->Read(in.data(), 2, row.timeoutMs), row.expected);
    EXPECT_EQ(line.tool->Now() - start, row.took);
    if (row.expected == 2) {
      EXPECT_EQ(in, (Bytes{0xF0, 0x0F}));
    }
    EXPECT_FALSE(line.tool->hungUp());
  }
}

TEST(MemoryLink, ReadSomeReturnsWhatIsThereAndDiscardDropsIt) {
  Line line(0ms);
  ASSERT_EQ(line.tool->Open("mem/COM3", 9600), LinkError::kNone);
  const Bytes out = {1, 2, 3};
  line.tool->Write(out.data(), 3, 0);
  Bytes in(8);
  // The peer answers at once, but from inside its wake-up: the first wait delivers all three.
  EXPECT_EQ(line.tool->ReadSome(in.data(), 8, 10), 3);
  line.tool->Write(out.data(), 3, 0);
  line.device->Advance(1ms);
  line.peer.OnWake(*line.device);
  line.tool->DiscardInput();
  const auto start = line.tool->Now();
  EXPECT_EQ(line.tool->ReadSome(in.data(), 8, 50), 0);
  EXPECT_EQ(line.tool->Now() - start, 50ms);
}

TEST(MemoryLink, UnpluggedLineHangsUpAfterWhatWasSentAndCannotBeOpened) {
  Line line(0ms);
  ASSERT_EQ(line.tool->Open("mem/COM3", 9600), LinkError::kNone);
  const Bytes last = {7, 8};
  line.device->Write(last.data(), 2, 0);
  line.device->Unplug();
  Bytes in(4);
  EXPECT_EQ(line.tool->Read(in.data(), 4, 1000), 2);
  EXPECT_TRUE(line.tool->hungUp());
  EXPECT_EQ(line.tool->Write(last.data(), 2, 0), 0);
  EXPECT_EQ(line.tool->Open("mem/COM3", 9600), LinkError::kNoSuchPort);
  line.device->Replug();
  EXPECT_EQ(line.tool->Open("mem/COM3", 9600), LinkError::kNone);
  EXPECT_FALSE(line.tool->hungUp());
}

TEST(MemoryLink, OpenChecksPathBaudAndTheFailureAsked) {
  Line line(0ms);
  EXPECT_EQ(line.tool->Open("mem/COM4", 9600), LinkError::kNoSuchPort);
  EXPECT_EQ(line.tool->Open("mem/COM3", 0), LinkError::kUnsupportedBaud);
  line.tool->FailOpens(LinkError::kPortBusy);
  EXPECT_EQ(line.tool->Open("mem/COM3", 9600), LinkError::kPortBusy);
  EXPECT_FALSE(line.tool->IsOpen());
  line.tool->FailOpens(LinkError::kNone);
  EXPECT_EQ(line.tool->Open("mem/COM3", 9600), LinkError::kNone);
  EXPECT_EQ(line.tool->path(), "mem/COM3");
  EXPECT_EQ(line.tool->baud(), 9600u);
}

}  // namespace
}  // namespace vid
