// The floor under every exchange on a pseudo-terminal: a bare echo peer on the master answers each
// request of a given size with a reply of a given size, and the tool side is nothing but write,
// poll and read on the slave. Whatever an exchange of the tool costs above this is software.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/harness.h"

namespace vid::bench {

// Microseconds per exchange, over `exchanges` exchanges, repeated `rounds` times.
Samples EchoRoundTrip(std::size_t requestSize, std::size_t replySize, int exchanges, int rounds);

// The same over a paced line: the peer answers each request once its bytes and the reply's would
// have crossed a wire at baud (10 bits a byte) after turnaroundUs, sleeping for it the way the
// virtual device does.
struct PacedFloor {
  double ratio = 0;     // elapsed time per exchange / (its wire time + the turnaround)
  double cpuShare = 0;  // the bare side's CPU time / elapsed time
};
PacedFloor PacedEcho(std::size_t requestSize, std::size_t replySize, std::uint32_t baud,
                     std::uint32_t turnaroundUs, int exchanges);

}  // namespace vid::bench
