// How the tool-pushed download tells an answer of its own from a surplus one: answers waiting
// before a packet and those ahead of the end packet's answer are read and judged, against a line
// scripted byte by byte.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "device/loader_packets.h"

namespace vid {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A line that holds what the device has sent; a read takes what is there and never waits. What
// the tool writes is kept, and a write may release the device's answer to it.
class ScriptedLine final : public IRadarDevice {
 public:
  int ReadBytes(std::uint8_t* buffer, int count, int /*milliseconds*/, int /*flag*/) override {
    int got = 0;
    while (got < count && !input_.empty()) {
      buffer[got++] = input_.front();
      input_.pop_front();
    }
    return got;
  }
  int WriteBytes(const std::uint8_t* buffer, int count, int /*milliseconds*/) override {
    written_.emplace_back(buffer, buffer + count);
    for (const std::uint8_t b : afterWrite_) input_.push_back(b);
    afterWrite_.clear();
    return count;
  }
  int Settle(int /*milliseconds*/) override { return 0; }

  void Arrived(const Bytes& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  void AnswersTheNextWrite(const Bytes& bytes) {
    afterWrite_.insert(afterWrite_.end(), bytes.begin(), bytes.end());
  }
  std::size_t left() const { return input_.size(); }
  const std::vector<Bytes>& written() const { return written_; }

 private:
  std::deque<std::uint8_t> input_;
  Bytes afterWrite_;
  std::vector<Bytes> written_;
};

// The device's answer of type with a 4-byte value: "SY", 3, type, L = 4, the value big-endian, the
// sum, "TC".
Bytes Answer(std::uint8_t type, std::uint32_t value) {
  Bytes answer = {'S', 'Y', 3, type, 0, 4};
  AppendBe32(answer, value);
  std::uint8_t sum = 0;
  for (const std::uint8_t b : answer) sum = static_cast<std::uint8_t>(sum + b);
  answer.insert(answer.end(), {sum, 'T', 'C'});
  return answer;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kNoise = {0x00, 0xFF, 0x13, 'T', 'C'};

TEST(SurplusAnswers, WaitingAnswersAreReadAndOnlyARefusalFails) {
  const struct {
    const char* name;
    Bytes waiting;
    bool accepted;
    std::uint32_t refusedValue;
  } cases[] = {
      {"nothing waiting", {}, true, 0},
      {"a repeated acceptance", Answer(push::kTypeData, 1), true, 0},
      {"noise and a repeated file-information answer",
       Join({kNoise, Answer(push::kTypeFileInfo, 256)}), true, 0},
      {"a refusal behind a repeated acceptance",
       Join({Answer(push::kTypeData, 1), kNoise, Answer(push::kTypeData, 9)}), false, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLine line;
    line.Arrived(c.waiting);
    std::uint32_t refused = 0;
    EXPECT_EQ(TakeSurplusAnswers(&line, &refused), c.accepted);
    EXPECT_EQ(refused, c.refusedValue);
    EXPECT_EQ(line.left(), 0u) << "a surplus answer was left for the next packet";
    EXPECT_TRUE(line.written().empty());
  }
}

TEST(SurplusAnswers, EndWaitsForItsOwnAnswerAndJudgesTheDataAnswersAheadOfIt) {
  const Bytes end = Answer(push::kTypeEnd, 1);
  const struct {
    const char* name;
    Bytes waiting;     // on the line before the end packet goes out
    Bytes afterwards;  // what the device sends once it has the end packet
    EndAnswer expected;
    std::uint32_t refusedValue;
  } cases[] = {
      {"answered", {}, end, EndAnswer::kAnswered, 0},
      // The last data packet answered late, or twice: its answer comes ahead of the end's.
      {"late acceptance first",
       {},
       Join({Answer(push::kTypeData, 1), end}),
       EndAnswer::kAnswered,
       0},
      {"late refusal first",
       {},
       Join({Answer(push::kTypeData, 4), end}),
       EndAnswer::kDataRefused,
       4},
      {"refusal already waiting", Answer(push::kTypeData, 6), end, EndAnswer::kDataRefused, 6},
      {"no answer", {}, {}, EndAnswer::kUnanswered, 0},
      {"only data answers", {}, Answer(push::kTypeData, 1), EndAnswer::kUnanswered, 0},
      {"not an answer",
       {},
       Bytes{'S', 'Y', 3, 3, 0, 1, 1, 0xB4, 'X', 'X'},
       EndAnswer::kUnanswered,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLine line;
    line.Arrived(c.waiting);
    line.AnswersTheNextWrite(c.afterwards);
    std::uint32_t refused = 0;
    EXPECT_EQ(ExchangeEndPacket(&line, push::kEndComplete, 2000, &refused), c.expected);
    EXPECT_EQ(refused, c.refusedValue);
    ASSERT_EQ(line.written().size(), 1u);
    EXPECT_EQ(line.written()[0], (Bytes{'S', 'Y', 3, 3, 0, 1, 1, 0xB4, 'T', 'C'}));
  }
}

}  // namespace
}  // namespace vid
