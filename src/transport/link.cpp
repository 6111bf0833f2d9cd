// What every backend shares: the texts of the link errors, the modem-line modes, the write budget.
#include "transport/link.h"

#include <algorithm>
#include <limits>

namespace vid {

const char* LinkErrorText(LinkError error) {
  switch (error) {
    case LinkError::kNone:
      return "no error";
    case LinkError::kNoSuchPort:
      return "no such port";
    case LinkError::kPermissionDenied:
      return "permission denied";
    case LinkError::kPortBusy:
      return "port is in use by another program";
    case LinkError::kUnsupportedBaud:
      return "baud rate not supported";
    case LinkError::kNotATerminal:
      return "not a serial port";
    case LinkError::kTooManyOpenFiles:
      return "too many open files: the process may hold no more descriptors (ulimit -n)";
    case LinkError::kIoError:
      return "input/output error";
    case LinkError::kNotOpen:
      return "port not open";
  }
  return "unknown error";
}

// The match is exact and case-sensitive, so "On" or an empty text gives nullopt, which stays
// distinct from kOff.
std::optional<ModemLine> ParseModemLine(std::string_view text) {
  if (text == "on") return ModemLine::kOn;
  if (text == "off") return ModemLine::kOff;
  if (text == "keep") return ModemLine::kKeep;
  return std::nullopt;
}

const char* ModemLineName(ModemLine line) {
  switch (line) {
    case ModemLine::kOn:
      return "on";
    case ModemLine::kOff:
      return "off";
    case ModemLine::kKeep:
      return "keep";
  }
  // Reached only for a value outside the enumerators; it reads as the default of LinkOptions.
  return "on";
}

int WriteBudgetMs(int count, std::uint32_t baud, int timeoutMs) {
  // 64 bits, because bytes * 10'000 would overflow an int above 214,748 bytes. A negative count is
  // taken as 0, and baud 0 as 1 to avoid dividing by zero.
  const long long bytes = std::max(count, 0);
  const long long rate = std::max<std::uint32_t>(baud, 1);
  // 10 bits a byte times 1000 ms gives the 10'000; adding rate - 1 rounds up. 1024 bytes at 9600
  // need 1066.7 ms, so 1067, and a 500 ms time-out makes 1567.
  const long long wireMs = (bytes * 10'000 + rate - 1) / rate;
  const long long total = wireMs + std::max(timeoutMs, 0);
  return static_cast<int>(std::min<long long>(total, std::numeric_limits<int>::max()));
}

}  // namespace vid
