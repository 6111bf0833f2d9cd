// Which ends of an attempt are worth another attempt from the start (--retries N), and the one word
// the report gives each. A line must be able to trust a retry: only an end that a second try can
// change is retried; a device that refused the image, an unusable file, a bad option or the
// operator's stop never are.
#pragma once

#include <string_view>

#include "device/operation.h"
#include "platform/radar_device.h"

namespace vid::cli {

enum class AttemptEnd {
  kSucceeded,
  kConversationFailed,  // no answer, a broken answer, a wrong state: the line or the device's moment
  kPortLost,            // the port went away, or did not open (a device restarting, a loose cable)
  kImageRefused,        // the device answered and turned the image down (its information, a packet)
  kVerifyFailed,        // sent whole, but the device afterwards is not what the image should make it
  kInputError,          // the file or the partition: the same again fails the same way
  kUsageError,
  kInterrupted,
};

bool MayRetry(AttemptEnd end);

// Another attempt after attempt number `attempt` (from 1) ended so, with `retries` allowed?
inline bool ShouldRetry(AttemptEnd end, int attempt, int retries) {
  return MayRetry(end) && attempt <= retries;
}

// ok, failed, port-lost, refused, verify-failed, input-error, usage-error, interrupted.
const char* AttemptEndName(AttemptEnd end);

// What is known when an attempt ends.
struct AttemptFacts {
  OperationOutcome outcome = OperationOutcome::kFailed;
  TeskDeviceError lastError = TeskDeviceError::kNone;  // of the device handle, at the end
  bool refusalLogged = false;  // a log line was a refusal (IsRefusalLine)
  bool portVanished = false;   // the watcher or the link saw the port go
};
AttemptEnd ClassifyAttempt(const AttemptFacts& facts);

// A log line in which the device turned the image down, in the current language: the image
// information or a packet answered with a non-zero error code, or a packet limit no packet fits.
bool IsRefusalLine(std::u16string_view line);

}  // namespace vid::cli
