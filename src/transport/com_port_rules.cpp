// The Windows COM link's pure decisions (com_port_rules.h).
#include "transport/com_port_rules.h"

namespace vid::com {

// The answer holds only for a failed open. Access denied counts as busy here, while MeansPortGone
// takes the same number on an open handle as a lost port.
LinkError OpenError(std::uint32_t error) {
  switch (error) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case kErrorBadUnit:
    case kErrorDevNotExist:
    case kErrorInvalidName:
    case kErrorNoSuchDevice:
    case kErrorDeviceNotConnected:
      return LinkError::kNoSuchPort;
    // A COM port is opened with no sharing: Windows answers a second open with "access denied".
    case kErrorAccessDenied:
    case kErrorSharingViolation:
    case kErrorBusy:
      return LinkError::kPortBusy;
    case kErrorPrivilegeNotHeld:
      return LinkError::kPermissionDenied;
    default:
      return LinkError::kIoError;
  }
}

// ComLink's Failed() asks this right after a failed call: true marks the link hung up, false makes
// it keep the error's text instead.
bool MeansPortGone(std::uint32_t error) {
  switch (error) {
    case kErrorOperationAborted:
    case kErrorSemTimeout:
    case kErrorNoSuchDevice:
    case kErrorDeviceNotConnected:
    case kErrorBadCommand:
    case kErrorDeviceRemoved:
    case kErrorGenFailure:
    case kErrorAccessDenied:
    case kErrorInvalidHandle:
    case kErrorNotReady:
    case kErrorDevNotExist:
      return true;
    default:
      return false;
  }
}

// The order of the tests matters: readOk and readBack mean nothing until setOk is known to be
// true.
RateVerdict CheckRate(std::uint32_t asked, const RateAnswer& answer) {
  const std::string rate = std::to_string(asked) + " baud";
  if (!answer.setOk) {
    if (answer.setError == kErrorInvalidParameter) {
      return {LinkError::kUnsupportedBaud, "the driver refuses " + rate};
    }
    return {LinkError::kIoError, "setting " + rate + " failed: " + answer.systemText};
  }
  if (!answer.readOk) {
    return {LinkError::kIoError, "reading " + rate + " back failed: " + answer.systemText};
  }
  // Both rates are unsigned, so the smaller is taken from the larger to avoid wrapping below zero.
  // The difference is held in 64 bits because the product below can pass 32: 50,000,000 times 100
  // is 5,000,000,000.
  const std::uint64_t diff =
      answer.readBack > asked ? answer.readBack - asked : asked - answer.readBack;
  // One per cent without division or rounding. For 115200 asked, a difference of 1152 gives 115200
  // and passes, while 1153 gives 115300 and is refused.
  if (diff * 100 > asked) {
    return {LinkError::kUnsupportedBaud,
            "the driver set " + std::to_string(answer.readBack) + " baud for " + rate};
  }
  return {};
}

}  // namespace vid::com
