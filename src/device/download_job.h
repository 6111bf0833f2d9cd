// One job a front end starts on its worker: the firmware information query alone, or a download
// with the steps its protocol needs (the query first, for the command protocol) or alone, ending
// in one structured result beside the operations' events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/operation.h"
#include "device/protocols.h"
#include "platform/radar_device.h"

namespace vid {

struct JobPlan {
  const ProtocolInfo* protocol = nullptr;  // nullptr: the query alone
  // false: the download alone, even where the protocol's row asks for the query first. For a front
  // end whose query is a command of its own (the window's firmware-information button): the
  // download then goes by the partition and running mode that query left in the state.
  bool withQuery = true;
  std::optional<std::uint32_t> partition;  // replaces the partition the query selected
  // Called on the worker between the query and the download, once the query succeeded (the
  // command line prints what the download goes by).
  std::function<void(const OperationReport&)> afterQuery;
};

struct JobResult {
  OperationOutcome outcome = OperationOutcome::kNothingRun;
  OperationReport report;
  std::optional<std::uint32_t> partitionTag;  // the partition the download went to
  // On failure, the text that said so (the note box's, else the last log line), as shown.
  std::u16string error;
  // The device library's reason for its last failure (no answer, link lost, ...) and its text (for
  // a port that did not open: the cause, such as the process that holds it).
  TeskDeviceError deviceError = TeskDeviceError::kNone;
  std::string deviceErrorText;
  std::chrono::milliseconds elapsed{0};
};

// Runs the plan's operations, each inside RunOperationFrame (the events are exactly those of
// running them one by one). A stop request seen between two operations ends the job as stopped.
JobResult RunDownloadJob(const JobPlan& plan, OperationContext& context, IOperationEvents& events);

// One line, in English, naming the likely cause of a failed conversation with the device and what
// to check, e.g. "no answer within 3.5 s at 256000 baud on COM5: check power, cable, baud rate,
// another loader"; for a port that did not open, PortOpenHint. portName: how the user knows the
// port. Empty when the result is no such failure (success, stop, usage errors, which have their
// own messages).
std::string FailureHint(const JobResult& result, std::string_view portName);

// Why a port did not open and what to do, from the device library's error and text: the text (which
// names the process holding a busy port, or for a forbidden one the diagnosis and its fix) and, for
// a busy port, "close that program and try again". Empty when the text is.
std::string PortOpenHint(TeskDeviceError error, std::string_view deviceErrorText);

// A running mode as the firmware query names it: "BootLoader", "App0", "App1", "Unknown".
const char* RunningModeLabel(std::uint32_t mode);
// A partition tag's name: "App0" (1), "App1" (2), "" for any other.
const char* PartitionLabel(std::uint32_t tag);

}  // namespace vid
