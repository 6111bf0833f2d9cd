// The in-memory line: what each end sees, the clock that moves only by waiting, and a peer's
// late answers arriving at their own time inside the other end's wait.
#include "transport/memory_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/radar_device.h"
#include "platform/radar_device_link.h"

namespace vid {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Answers every byte with its complement, after delay.
class LatePeer : public LinkPeer {
 public:
  explicit LatePeer(ILink::Clock::duration delay) : delay_(delay) {}
  // Takes bytes with a time-out of 0, so it empties the input without moving the clock. Answers
  // are only queued here; OnWake sends them.
  void OnBytes(MemoryLink& self) override {
    std::uint8_t b = 0;
    while (self.ReadSome(&b, 1, 0) == 1) {
      ++received_;
      // The complement is computed as an int, and the cast cuts it back to a byte: 0x0F gives
      // 0xF0. As the delay is the same for every byte, due_ stays in order of time, which NextWake
      // and OnWake rely on when they look only at the front.
      due_.push_back({static_cast<std::uint8_t>(~b), self.Now() + delay_});
    }
  }
  // The time of the earliest answer still owed, or nullopt when there is none to wake for.
  std::optional<ILink::Clock::time_point> NextWake() const override {
    if (due_.empty()) return std::nullopt;
    return due_.front().second;
  }
  void OnWake(MemoryLink& self) override {
    // An answer due exactly now must go out too; with a plain less-than it would stay queued, and
    // NextWake would name the same moment again.
    while (!due_.empty() && due_.front().second <= self.Now()) {
      self.Write(&due_.front().first, 1, 0);
      due_.erase(due_.begin());
    }
  }
  // The rate of the latest open, 0 until the other end has opened.
  std::uint32_t openedAt = 0;
  void OnOpen(MemoryLink&, std::uint32_t baud) override { openedAt = baud; }
  std::size_t received() const { return received_; }

 private:
  ILink::Clock::duration delay_;
  std::size_t received_ = 0;
  std::vector<std::pair<std::uint8_t, ILink::Clock::time_point>> due_;
};

// A connected pair with the device end already open and answering; the tool end is left closed,
// for each test to open in its own way. The peer is declared first so that it is destroyed last,
// after the device that was given its address.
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
  // The time-out is inclusive: an answer due at 2000 ms is still read by a wait of 2000 ms. One
  // due at 2500 ms is not, and the read then costs its full time-out on the line's clock.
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
    // Read after the write, yet the answers are due a delay after the write itself; the exact
    // times below hold because this write does not move the clock.
    const auto start = line.tool->Now();
    Bytes in(2);
    EXPECT_EQ(line.tool->Read(in.data(), 2, row.timeoutMs), row.expected);
    EXPECT_EQ(line.tool->Now() - start, row.took);
    if (row.expected == 2) {
      EXPECT_EQ(in, (Bytes{0xF0, 0x0F}));
    }
    // Running out of time is not a hang-up, so the line stays usable.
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
  // Waking the peer by hand puts its answers into the tool's input and empties its queue. An
  // answer still queued at the discard would arrive during the wait below and spoil the result.
  line.peer.OnWake(*line.device);
  line.tool->DiscardInput();
  const auto start = line.tool->Now();
  EXPECT_EQ(line.tool->ReadSome(in.data(), 8, 50), 0);
  EXPECT_EQ(line.tool->Now() - start, 50ms);
}

// Bytes sent before the plug was pulled are still delivered: the read asks for 4, gets 2, and only
// then is the line seen as hung up. Writes then carry nothing and opens find no port until Replug,
// and the next successful open clears the hang-up.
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
  // kNone withdraws the failure asked for, so the same open that was just refused now succeeds.
  line.tool->FailOpens(LinkError::kNone);
  EXPECT_EQ(line.tool->Open("mem/COM3", 9600), LinkError::kNone);
  EXPECT_EQ(line.tool->path(), "mem/COM3");
  EXPECT_EQ(line.tool->baud(), 9600u);
}

// Draining at wire speed, a write returns once its bytes have crossed the line at 10 bits a byte,
// or with the whole bytes that crossed within its time-out; a device that reads nothing for a while
// holds the line that long.
TEST(MemoryLink, WireSpeedWritesTakeTheirWireTime) {
  struct Row {
    const char* name;
    int count;
    std::uint32_t baud;
    int timeoutMs;
    std::chrono::milliseconds deafFor;  // the device reads nothing this long
    int carried;
    std::chrono::milliseconds took;
  };
  // At 10 bits a byte, 9600 baud carries 960 bytes a second, so 100 ms lets 96 through. The deaf
  // device leaves 1200 - 500 = 700 ms, enough for 672 bytes; deaf for 500 ms against a time-out of
  // 400 ms, it gets none.
  const Row rows[] = {
      {"Whole", 960, 9600, 2000, 0ms, 960, 1000ms},
      {"ShortOfTime", 960, 9600, 100, 0ms, 96, 100ms},
      {"Fast", 11520, 115200, 1000, 0ms, 11520, 1000ms},
      {"DeafDevice", 960, 9600, 1200, 500ms, 672, 1200ms},
      {"DeafPastTheTimeOut", 960, 9600, 400, 500ms, 0, 400ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Line line(0ms);
    ASSERT_EQ(line.tool->Open("mem/COM3", row.baud), LinkError::kNone);
    line.tool->DrainAtWireSpeed(true);
    const auto start = line.tool->Now();
    // The hold is a point on the line's clock, not a duration, so it is counted from the same
    // start as the time measured below.
    if (row.deafFor > 0ms) line.device->TakeNothingUntil(start + row.deafFor);
    const Bytes out(static_cast<std::size_t>(row.count), 0x5A);
    EXPECT_EQ(line.tool->Write(out.data(), row.count, row.timeoutMs), row.carried);
    EXPECT_EQ(line.tool->Now() - start, row.took);
    // The peer must have received exactly the bytes the write reported, with none of the rest
    // slipping through after the time-out.
    EXPECT_EQ(line.peer.received(), static_cast<std::size_t>(row.carried));
  }
}

// The modem lines follow the open's options, as the device library passes them on every open.
class LinePeer : public LinkPeer {
 public:
  void OnBytes(MemoryLink&) override {}
  void OnModemLines(MemoryLink&, bool dtr, bool rts) override {
    // Adds 1 only when the line goes from off to on, so a repeated "on" does not count. The old
    // state must be compared before it is replaced below.
    dtrRises += dtr && !dtr_;
    rtsRises += rts && !rts_;
    dtr_ = dtr;
    rts_ = rts;
  }
  int dtrRises = 0;
  int rtsRises = 0;

 private:
  bool dtr_ = false;
  bool rts_ = false;
};

TEST(MemoryLink, ModemLinesFollowTheOpenOptionsThroughTheDeviceLibrary) {
  struct Row {
    ModemLine dtr;
    ModemLine rts;
    int dtrRises;  // over open, close, open
    int rtsRises;
    bool dtrAfterClose;
  };
  // With kOn each of the two opens raises the line and the close between them drops it, hence 2
  // rises. kKeep gives none, since the line starts low and is left as it was.
  const Row rows[] = {
      {ModemLine::kOn, ModemLine::kOn, 2, 2, false},
      {ModemLine::kOff, ModemLine::kOn, 0, 2, false},
      {ModemLine::kKeep, ModemLine::kOff, 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(ModemLineName(row.dtr)) + "/" + ModemLineName(row.rts));
    MemoryLink::Pair pair = MemoryLink::CreatePair("mem/COM3");
    LinePeer peer;
    pair.far->OpenAsDevice();
    pair.far->SetPeer(&peer);
    // Ownership of the near end moves into the handle below; this plain pointer only looks at it
    // and must not be used after Destroy.
    MemoryLink* tool = pair.near.get();
    TESK_DEVICE_HANDLE handle = CreateRadarDeviceOverLink(
        std::move(pair.near), [](int) { return std::optional<std::string>("mem/COM3"); });
    // Set once, before the first open; the second open has to apply the same options without being
    // told again.
    SetDeviceLinkOptions(handle, {row.dtr, row.rts});
    ASSERT_NE(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, 3, 9600, 2, 0, 0, 150), 0);
    EXPECT_EQ(tool->dtr(), row.dtr == ModemLine::kOn);
    Tesk_Interface_RadarDevice_Serial_Close(handle);
    EXPECT_EQ(tool->dtr(), row.dtrAfterClose);
    ASSERT_NE(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, 3, 9600, 2, 0, 0, 150), 0);
    EXPECT_EQ(peer.dtrRises, row.dtrRises);
    EXPECT_EQ(peer.rtsRises, row.rtsRises);
    Tesk_Interface_RadarDevice_Serial_Destroy(handle);
  }
}

TEST(LinkRules, WriteBudgetIsTheTimeOutPlusTheWireTimeRoundedUp) {
  struct Row {
    int count;
    std::uint32_t baud;
    int timeoutMs;
    int budgetMs;
  };
  // Traced for the first row: 1033 bytes are 10330 bits, 1076.04 ms at 9600 baud, rounded up to
  // 1077, plus the time-out of 100 makes 1177. One byte at rate 0 counts as 10 bits at 1 baud, so
  // 10000 ms. A negative count or time-out counts as 0.
  const Row rows[] = {
      {1033, 9600, 100, 1177},                       // a push data packet: 1076.04 ms on the wire
      {4111, 9600, 2000, 6283},                      // a 4 KiB pull answer
      {1044, 115200, 3500, 3591},                    // a command packet
      {0, 9600, 100, 100},        {1, 0, 0, 10000},  // no rate: counted as 1 baud, never 0 time
      {-5, 9600, -1, 0},          {0x7FFFFFFF, 1, 0x7FFFFFFF, 0x7FFFFFFF},  // clamped, not wrapped
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WriteBudgetMs(row.count, row.baud, row.timeoutMs), row.budgetMs)
        << row.count << " bytes at " << row.baud;
  }
}

TEST(LinkRules, ModemLineNamesRoundTrip) {
  for (const ModemLine line : {ModemLine::kOn, ModemLine::kOff, ModemLine::kKeep}) {
    EXPECT_EQ(ParseModemLine(ModemLineName(line)), line);
  }
  // Names are matched with their case, and text that is no name gives nullopt rather than some
  // default.
  EXPECT_EQ(ParseModemLine("ON"), std::nullopt);
  EXPECT_EQ(ParseModemLine(""), std::nullopt);
}

}  // namespace
}  // namespace vid
