// The port list's cost per call: looking one port number up (what the device library does on every
// open), registering a bare pseudo-terminal path, and listing every port, with many aliases held.
#pragma once

namespace vid::bench {

// Holds `aliases` pseudo-terminals registered as aliases, times each call over many repeats and
// prints one line per call in microseconds. Returns 0, or 1 when a lookup gave a wrong answer.
int RunLookupCosts(int aliases);

}  // namespace vid::bench
