#include "sim/outgoing_faults.h"

#include <algorithm>
#include <array>

namespace vid::sim {
namespace {

constexpr std::array<std::uint8_t, 16> kGarbage = {0x00, 0xFF, 0x5A, 0x13, 0x5A, 0xA5, 0x52, 0x01,
                                                   0x60, 0x00, 0x06, 0x00, 0x77, 0xAA, 0x55, 0x53};
constexpr std::uint32_t kDefaultLost = 4;

std::string Numbered(std::uint64_t index, const std::string& what) {
  return "fault: message #" + std::to_string(index) + " " + what;
}

}  // namespace

std::span<const std::uint8_t> GarbageBytes() {
  return kGarbage;
}

std::optional<std::uint32_t> HangUpAfterBytes(const std::vector<Fault>& faults) {
  std::optional<std::uint32_t> after;
  for (const Fault& fault : faults) {
    if (fault.kind == FaultKind::kHangUp && fault.value) {
      after = std::min(after.value_or(*fault.value), *fault.value);
    }
  }
  return after;
}

OutgoingPlan PlanOutgoing(std::span<const std::uint8_t> message, std::uint64_t index,
                          const std::vector<Fault>& faults, std::chrono::microseconds turnaround) {
  OutgoingPlan plan;
  if (message.empty()) return plan;
  std::optional<std::size_t> corruptAt;
  std::size_t garbage = 0;
  std::uint32_t repeats = 0;
  std::size_t lost = 0;
  std::optional<std::chrono::milliseconds> splitGap;
  std::chrono::microseconds delay = turnaround;
  for (const Fault& fault : faults) {
    if (!fault.Covers(index)) continue;
    switch (fault.kind) {
      case FaultKind::kDropReply:
      case FaultKind::kSilence:
        plan.dropped = true;
        break;
      case FaultKind::kCorruptReply:
        corruptAt =
            std::min<std::size_t>(fault.value.value_or(message.size() / 2), message.size() - 1);
        break;
      case FaultKind::kGarbageBeforeReply:
        garbage += fault.value.value_or(kGarbage.size());
        break;
      case FaultKind::kDelayReply:
        delay += std::chrono::milliseconds(fault.value.value_or(0));
        break;
      case FaultKind::kSplitReply:
        splitGap = std::chrono::milliseconds(fault.value.value_or(0));
        break;
      case FaultKind::kRepeatReply:
        repeats += fault.value.value_or(1);
        break;
      case FaultKind::kLoseBytes:
        lost += fault.value.value_or(kDefaultLost);
        break;
      case FaultKind::kStallReading:
        plan.stallAfter = std::max(plan.stallAfter.value_or(std::chrono::milliseconds(0)),
                                   std::chrono::milliseconds(fault.value.value_or(0)));
        break;
      case FaultKind::kIgnoreCommand:
      case FaultKind::kHangUp:
        break;
    }
  }
  if (plan.dropped) {
    plan.stallAfter.reset();
    plan.notes.push_back(Numbered(index, "not sent"));
    return plan;
  }

  std::vector<std::uint8_t> once(message.begin(), message.end());
  if (corruptAt) {
    once[*corruptAt] ^= 0xFF;
    plan.notes.push_back(Numbered(index, "corrupted"));
  }
  if (lost > 0) {
    // From the middle of the message, never all of it: what is left still starts and ends as the
    // message does.
    const std::size_t count = std::min(lost, message.size() > 2 ? message.size() - 2 : 0);
    const auto from = once.begin() + static_cast<std::ptrdiff_t>((message.size() - count) / 2);
    once.erase(from, from + static_cast<std::ptrdiff_t>(count));
    plan.notes.push_back(Numbered(index, "lost " + std::to_string(count) + " bytes"));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(garbage + once.size() * (1 + repeats));
  for (std::size_t i = 0; i < garbage; ++i) bytes.push_back(kGarbage[i % kGarbage.size()]);
  for (std::uint32_t i = 0; i <= repeats; ++i) bytes.insert(bytes.end(), once.begin(), once.end());
  if (repeats > 0) {
    plan.notes.push_back(Numbered(index, "sent " + std::to_string(1 + repeats) + " times"));
  }

  if (splitGap && bytes.size() >= 3) {
    const std::size_t third = bytes.size() / 3;
    const std::size_t cuts[] = {0, third, 2 * third, bytes.size()};
    for (std::size_t p = 0; p < 3; ++p) {
      plan.pieces.push_back(
          {std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(cuts[p]),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(cuts[p + 1])),
           p == 0 ? delay : std::chrono::microseconds(*splitGap), p == 2});
    }
    plan.notes.push_back(Numbered(index, "sent in 3 parts"));
  } else {
    plan.pieces.push_back({std::move(bytes), delay, true});
  }
  return plan;
}

}  // namespace vid::sim
