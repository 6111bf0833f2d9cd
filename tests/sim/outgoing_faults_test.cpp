// The channel faults on a message the virtual device sends: which bytes go out, in how many
// pieces, after which waits, and whether the device then stops reading.
#include "sim/outgoing_faults.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vid::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const Bytes kMessage = {1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr microseconds kTurnaround{100};

struct Piece {
  Bytes bytes;
  microseconds wait;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Garbage(std::size_t count) {
  const auto noise = GarbageBytes();
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(noise[i % noise.size()]);
  return out;
}

TEST(OutgoingFaults, PlanTheBytesPiecesAndWaitsOfEachMessage) {
  const Bytes inverted4 = {1, 2, 3, 4, 5 ^ 0xFF, 6, 7, 8, 9};
  const struct {
    const char* name;
    std::vector<Fault> faults;
    std::vector<Piece> pieces;  // empty: dropped
    std::optional<milliseconds> stall = std::nullopt;
    Bytes message = kMessage;
    std::uint64_t index = 1;
  } rows[] = {
      {"none", {}, {{kMessage, kTurnaround}}},
      {"another message's fault",
       {Fault::Drop(2), Fault::Split(5, 2, 2)},
       {{kMessage, kTurnaround}}},
      {"drop", {Fault::Drop(1)}, {}},
      {"silence from an earlier message", {Fault::Silence(1)}, {}, std::nullopt, kMessage, 7},
      {"drop wins over every other fault",
       {Fault::Repeat(), Fault::Drop(1), Fault::StallAfter(1, 50)},
       {}},
      {"corrupt the middle byte", {Fault::Corrupt(1)}, {{inverted4, kTurnaround}}},
      {"corrupt past the end hits the last byte",
       {{FaultKind::kCorruptReply, 1, 1, 99}},
       {{{1, 2, 3, 4, 5, 6, 7, 8, 9 ^ 0xFF}, kTurnaround}}},
      {"garbage ahead", {Fault::Garbage(1, 3)}, {{Cat({Garbage(3), kMessage}), kTurnaround}}},
      {"garbage longer than the noise repeats it",
       {Fault::Garbage(1, 20)},
       {{Cat({Garbage(20), kMessage}), kTurnaround}}},
      {"delays add up",
       {Fault::Delay(5), Fault::Delay(2, 1, 1)},
       {{kMessage, kTurnaround + milliseconds(7)}}},
      {"split in three",
       {Fault::Split(7)},
       {{{1, 2, 3}, kTurnaround}, {{4, 5, 6}, milliseconds(7)}, {{7, 8, 9}, milliseconds(7)}}},
      {"too short to split", {Fault::Split(7)}, {{{1, 2}, kTurnaround}}, std::nullopt, {1, 2}},
      {"lose from the middle", {Fault::Lose(1)}, {{{1, 2, 7, 8, 9}, kTurnaround}}},
      {"lose keeps the first and last byte", {Fault::Lose(1, 100)}, {{{1, 9}, kTurnaround}}},
      {"repeat", {Fault::Repeat()}, {{Cat({kMessage, kMessage}), kTurnaround}}},
      {"repeat twice more",
       {Fault::Repeat(1, 1, 2)},
       {{Cat({kMessage, kMessage, kMessage}), kTurnaround}}},
      // What a repeat repeats is the message as damaged; the noise goes ahead of it only once.
      {"garbage, loss and repeat",
       {Fault::Garbage(1, 2), Fault::Lose(1, 7), Fault::Repeat()},
       {{Cat({Garbage(2), {1, 9}, {1, 9}}), kTurnaround}}},
      {"a split cuts noise and repeats alike",
       {Fault::Garbage(1, 3), Fault::Repeat(), Fault::Split(1)},
       {{Cat({Garbage(3), {1, 2, 3, 4}}), kTurnaround},
        {{5, 6, 7, 8, 9, 1, 2}, milliseconds(1)},
        {{3, 4, 5, 6, 7, 8, 9}, milliseconds(1)}}},
      {"stall after the message",
       {Fault::StallAfter(1, 50), Fault::StallAfter(1, 20)},
       {{kMessage, kTurnaround}},
       milliseconds(50)},
      {"hang-up and ignore leave the bytes alone",
       {Fault::HangUpAfter(3), Fault::Ignore(1)},
       {{kMessage, kTurnaround}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const OutgoingPlan plan = PlanOutgoing(row.message, row.index, row.faults, kTurnaround);
    EXPECT_EQ(plan.dropped, row.pieces.empty());
    ASSERT_EQ(plan.pieces.size(), row.pieces.size());
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      EXPECT_EQ(plan.pieces[i].bytes, row.pieces[i].bytes) << "piece " << i;
      EXPECT_EQ(plan.pieces[i].wait, row.pieces[i].wait) << "piece " << i;
      EXPECT_EQ(plan.pieces[i].endsMessage, i + 1 == row.pieces.size()) << "piece " << i;
    }
    EXPECT_EQ(plan.stallAfter, row.stall);
  }
}

TEST(OutgoingFaults, TheEarliestHangUpCounts) {
  EXPECT_EQ(HangUpAfterBytes({}), std::nullopt);
  EXPECT_EQ(HangUpAfterBytes({Fault::Split(3), Fault::HangUpAfter(40), Fault::HangUpAfter(12)}),
            std::optional<std::uint32_t>(12));
}

}  // namespace
}  // namespace vid::sim
