// One attempt at one port, for `download` (and `info`) and `station` alike: the job (the query
// first where the protocol asks for it), --verify, how the attempt ended, its exit status, its
// record handed whole to a RecordSink, and the facts of the result line. The front ends decide
// what to print, when to try again and what the program's exit status is; what an attempt came to
// is decided here only, so that both commands tell the same attempt the same way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/job_result.h"
#include "cli/report.h"
#include "cli/retry_policy.h"
#include "device/download_job.h"
#include "device/firmware_image.h"
#include "device/protocols.h"
#include "transport/link.h"

namespace vid::cli {

// What every attempt of a run does.
struct AttemptPlan {
  const ProtocolInfo* protocol = nullptr;  // nullptr: the query alone (info), never recorded
  std::optional<std::uint32_t> baud;       // -b; nullopt: the protocol's default
  std::optional<std::uint32_t> partition;  // --partition
  std::shared_ptr<const FirmwareImage> image;  // the run's one image (downloads)
  bool verify = false;
  int retries = 0;
  LinkOptions link;  // --dtr, --rts: every open of the attempt's device
};

// The port an attempt runs on.
struct AttemptPort {
  std::string name;        // as the user or the port watcher names it: the record's port, the hints'
  PortItem item;           // what the device library opens: COM<n> with tag n
  std::string devicePath;  // the node it opens; "" when no port list knows it
  std::string usbSerial;   // as the port list has it; "" asks sysfs
};

// What one attempt is handed beside the plan.
struct AttemptJob {
  int number = 1;  // 1 for the first try of a device
  TESK_DEVICE_HANDLE device = nullptr;
  OperationState* state = nullptr;  // its stop request stops the attempt
  IOperationEvents* events = nullptr;
  const std::atomic<bool>* portVanished = nullptr;  // a watcher saw the port go meanwhile
  // Between the query and the download, once the query succeeded.
  std::function<void(const OperationReport&)> afterQuery;
  // Each stage as it begins: "querying", "starting the loader", "verifying".
  std::function<void(const char* stage)> showStage;
};

struct VerifyOutcome {
  bool possible = false;  // the protocol leaves a device that can be asked
  bool passed = false;
  std::string text;  // for the record: "passed: BootLoader, device 0x52414452", or what differed
};

// What one attempt came to.
struct AttemptResult {
  int number = 1;
  const ProtocolInfo* protocol = nullptr;
  JobResult job;
  AttemptEnd end = AttemptEnd::kConversationFailed;
  int exit = 1;            // this attempt's exit status (a record the sink lost included)
  std::string step;        // where it failed when the job does not say so ("verify")
  std::string error;       // what said it failed when the job's text does not ("interrupted", ...)
  std::string reason;      // the likely cause: the failure hint, or why the port did not open
  std::string verify;      // --verify: "passed: ..." or what differed
  ReportRecord record;     // whole, as the sink got it (none for the query alone)
  bool recorded = false;   // the sink took the record
  std::string recordError;  // why the sink did not take it
  std::chrono::system_clock::time_point started;
  std::chrono::steady_clock::duration duration{};

  bool portDidNotOpen() const { return job.outcome == OperationOutcome::kPortOpenFailed; }
  // The facts of the result line and the summary (points into this result).
  RunEnd Line() const;
};

class AttemptRunner {
 public:
  // sink: where each attempt's record goes (nullptr: none is kept).
  AttemptRunner(AttemptPlan plan, RecordSink* sink);

  // Runs one attempt on the job's device and state; from any number of workers at once.
  AttemptResult Run(const AttemptPort& port, AttemptJob& job) const;

  // Another attempt after this one: the retry policy, the plan's retries, never after a stop.
  bool ShouldTryAgain(const AttemptResult& result, bool stopRequested) const;

  const AttemptPlan& plan() const { return plan_; }

 private:
  AttemptPlan plan_;
  RecordSink* sink_;
  std::string host_;
};

// The pause before the next attempt at the same device: a device whose conversation just failed
// gets a moment to settle into a state a fresh start can meet. Not a device-mandated wait.
inline constexpr std::chrono::milliseconds kRetryPause{500};

// The one place an attempt's record is filled: every field of ReportRecord comes from here.
ReportRecord RecordOfAttempt(const AttemptPlan& plan, const AttemptPort& port,
                             const AttemptResult& result, std::string_view host);

// The end of an attempt for the retry policy.
AttemptEnd EndOfJob(const JobResult& job, bool portVanished);

// Whether a protocol's device can be asked after the download: only the command channel answers
// the firmware information query.
bool CanVerify(const ProtocolInfo& protocol);

// The check of the query after a download against the query before it: the same device ID, and a
// running mode the download can have left: the boot loader (nothing restarts the device after the
// last packet) or the application of the partition written (a device that restarted into it).
VerifyOutcome CheckVerifyQuery(const JobResult& download, const JobResult& query);


}  // namespace vid::cli
