// What the channel faults do to a message the virtual device sends, as a pure function: the bytes
// and the fault list in, the pieces to send and the wait before each out. The pseudo-terminal's
// core paces and writes the pieces; the in-memory rig of the tests sends the same pieces on its
// own clock. Faults that outlast one message (the hang-up after N bytes of the device's life) or
// act on what it receives (ignore) are not planned here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/device_options.h"

namespace vid::sim {

struct OutgoingPiece {
  std::vector<std::uint8_t> bytes;
  // Before this piece may leave: for the first, from the moment the message is handed over (the
  // turnaround and any delay fault); for each later one, from the end of the one before (a split
  // fault's gap).
  std::chrono::microseconds wait{0};
  bool endsMessage = false;  // the message's last piece
};

struct OutgoingPlan {
  bool dropped = false;               // drop or silence: nothing goes out
  std::vector<OutgoingPiece> pieces;  // in order; empty when dropped
  // stall: once the message has gone out whole, the device reads nothing for this long.
  std::optional<std::chrono::milliseconds> stallAfter;
  std::vector<std::string> notes;  // one line for each fault applied, for the device's log
};

// The plan for message number `index` (counted from 1 over the device's life). Garbage goes out
// just ahead of the message, a corrupted byte and lost bytes change the message itself, repeats
// follow it back to back, and a split cuts the whole result in three parts of about equal size.
OutgoingPlan PlanOutgoing(std::span<const std::uint8_t> message, std::uint64_t index,
                          const std::vector<Fault>& faults, std::chrono::microseconds turnaround);

// The fewest bytes after which a hang-up fault closes the device's side; nullopt for none.
std::optional<std::uint32_t> HangUpAfterBytes(const std::vector<Fault>& faults);

// The noise a garbage fault sends: stray marker bytes of every protocol and a near-miss command
// channel header (5A A5 'R' ... with a wrong header check), so that a receiver must resynchronise.
std::span<const std::uint8_t> GarbageBytes();

}  // namespace vid::sim
