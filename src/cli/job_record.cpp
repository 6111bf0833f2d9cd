// A download attempt as the report, the retry policy and --verify see it.
#include "cli/job_record.h"

#include <cstdio>

#include "cli/cli_events.h"

namespace vid::cli {

// Zero-padded to eight digits, so 0x1a reads "0x0000001a"; with the prefix and the ending null
// that is 11 characters, within text's 16.
std::string HexId(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

bool CanVerify(const ProtocolInfo& protocol) {
  return protocol.type == OperationType::kCommandModeDownload;
}

// The tests run in order, and the first that fails sets text and returns with passed still false.
// possible is true on each path here, which tells a failed check from a protocol that cannot be
// asked.
VerifyOutcome CheckVerifyQuery(const JobResult& download, const JobResult& query) {
  VerifyOutcome out;
  out.possible = true;
  const OperationReport& after = query.report;
  // Both values are dereferenced below, so a query that succeeded but left either one out counts
  // as failed too.
  if (query.outcome != OperationOutcome::kSucceeded || !after.runningMode || !after.deviceId) {
    const std::string error = PlainText(query.error);
    out.text = "failed: the query after the download did not succeed" +
               (error.empty() ? std::string() : " (" + error + ")");
    return out;
  }
  const std::string mode = RunningModeLabel(*after.runningMode);
  // When the download's report holds no device ID there is nothing to compare, and the running
  // mode alone decides.
  const std::optional<std::uint32_t> before = download.report.deviceId;
  if (before && *before != *after.deviceId) {
    out.text = "failed: device " + HexId(*after.deviceId) + " answers, " + HexId(*before) +
               " was flashed";
    return out;
  }
  const std::uint32_t partition = download.partitionTag.value_or(0);
  // Running mode 2 runs App0 (tag 1), 4 runs App1 (tag 2): the mode is the tag shifted by one.
  const bool inLoader = *after.runningMode == 1;
  // The test for 0 matters: with no partition known, 0 << 1 would match running mode 0. In that
  // case only the boot loader passes.
  const bool inWritten = partition != 0 && *after.runningMode == (partition << 1);
  if (!inLoader && !inWritten) {
    out.text = "failed: the device runs " + mode + ", not the boot loader nor the partition written";
    return out;
  }
  out.passed = true;
  out.text = "passed: " + mode + ", device " + HexId(*after.deviceId);
  return out;
}

VerifyOutcome VerifyDownload(const JobResult& download, const ProtocolInfo& protocol,
                             OperationContext& context, IOperationEvents& events) {
  // Returns before a second job is run.
  if (!CanVerify(protocol)) {
    return {false, false, "unavailable: the " + std::string(protocol.name) +
                              " protocol leaves nothing to ask the device"};
  }
  JobPlan query;  // the query alone
  const JobResult after = RunDownloadJob(query, context, events);
  return CheckVerifyQuery(download, after);
}

// Only gathers the facts, which ClassifyAttempt judges. That the port vanished is the caller's
// knowledge, not part of the job's result.
AttemptEnd EndOfJob(const JobResult& job, bool portVanished) {
  AttemptFacts facts;
  facts.outcome = job.outcome;
  facts.lastError = job.deviceError;
  facts.refusalLogged = IsRefusalLine(job.error);
  facts.portVanished = portVanished;
  return ClassifyAttempt(facts);
}

ReportRecord RecordOfJob(const JobResult& job, const ProtocolInfo& protocol,
                         const FirmwareImage& image, int requestedBaud, std::string_view portName) {
  ReportRecord r;
  const OperationReport& report = job.report;
  r.protocol = std::string(protocol.name);
  // The rate the job reported wins, then the requested one, then the protocol's default: a report
  // of 0 with 115200 requested records 115200.
  r.baud = report.baud > 0 ? report.baud : (requestedBaud > 0 ? requestedBaud : protocol.defaultBaud);
  if (report.runningMode) r.runningMode = RunningModeLabel(*report.runningMode);
  if (report.deviceId) r.deviceId = DeviceIdText(*report.deviceId);
  if (job.partitionTag && *job.partitionTag != 0) r.partition = PartitionText(*job.partitionTag);
  r.image = image.path();
  r.imageSize = image.size();
  r.imageSha256 = image.sha256Hex();
  r.bytesSent = report.bytesSent;
  // The reason reads "step: error; hint", and a separator goes in only when text stands before it:
  // without a step it is "error; hint". With all three empty, r.reason is left as it was.
  if (job.outcome != OperationOutcome::kSucceeded) {
    std::string reason = PlainText(job.error);
    const std::string step = StepName(report.step);
    if (!step.empty()) reason = step + (reason.empty() ? "" : ": " + reason);
    const std::string hint = FailureHint(job, portName);
    if (!hint.empty()) reason += (reason.empty() ? "" : "; ") + hint;
    if (!reason.empty()) r.reason = reason;
  }
  return r;
}

}  // namespace vid::cli
