// The decisions of the Windows COM link that depend only on what the system answered: which error
// means the port is gone, why a port does not open, what the rate read back says. Pure and built on
// every system, so that the rules are tested on Linux too; the error numbers are Win32's own
// (winerror.h), checked against the system's headers where those exist.
#pragma once

#include <cstdint>
#include <string>

#include "transport/link.h"

namespace vid::com {

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorBadUnit = 20;
inline constexpr std::uint32_t kErrorNotReady = 21;
inline constexpr std::uint32_t kErrorBadCommand = 22;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorDevNotExist = 55;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorSemTimeout = 121;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorBusy = 170;
inline constexpr std::uint32_t kErrorNoSuchDevice = 433;
inline constexpr std::uint32_t kErrorOperationAborted = 995;
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr std::uint32_t kErrorPrivilegeNotHeld = 1314;
inline constexpr std::uint32_t kErrorDeviceRemoved = 1617;

// Why CreateFileW failed, as the link reports it.
LinkError OpenError(std::uint32_t error);

// True when a failed ReadFile, WriteFile or ClearCommError means the port is not coming back: what
// Windows drivers return once a USB adapter is pulled or its driver went (the I/O aborted, a
// semaphore time-out, no such device, not connected, a bad command), and what Wine returns when
// the other side of its tty closed (not ready).
bool MeansPortGone(std::uint32_t error);

// What SetCommState and GetCommState said of the rate asked for: readOk and readBack count only
// when setOk; systemText is the system's wording of the failing call's error.
struct RateAnswer {
  bool setOk = false;
  std::uint32_t setError = 0;
  std::string systemText;
  bool readOk = false;
  std::uint32_t readBack = 0;
};
struct RateVerdict {
  LinkError error = LinkError::kNone;
  std::string why;  // "" when the rate is set; else what the user reads after the port's name
};
// The rate is set when SetCommState succeeded and GetCommState reads back the rate asked for, or
// one within 1 % of it (a driver may report the rate its divisor makes, which an 8N1 receiver
// takes). A driver that refuses the DCB's values (invalid parameter) or sets another rate:
// kUnsupportedBaud; any other failure: kIoError with the system's text.
RateVerdict CheckRate(std::uint32_t asked, const RateAnswer& answer);

}  // namespace vid::com
