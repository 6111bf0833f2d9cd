// The attempt runner: the job and --verify on one port, how the attempt ended and its record.
#include "cli/attempt.h"

#include <algorithm>
#include <cstdio>

#include "cli/cli.h"
#include "cli/cli_events.h"
#include "cli/port_target.h"
#include "cli/port_watch.h"
#include "platform/radar_device_link.h"
#include "platform/text.h"

namespace vid::cli {
namespace {

// The identity of the node a port opens, taken when the attempt starts; nullopt when there is no
// node to watch (an unknown path, a system without inodes).
std::optional<PortIdentity> NodeOf(const AttemptPort& port) {
  if (port.devicePath.empty()) return std::nullopt;
  SerialPortInfo info;
  info.number = static_cast<int>(port.item.tag);
  info.devicePath = port.devicePath;
  PortIdentity id = IdentityOf(info);
  if (id.inode == 0) return std::nullopt;
  return id;
}

// The node is gone, or another one took its name (a USB adapter that enumerated again).
bool NodeGone(const std::optional<PortIdentity>& before) {
  if (!before) return false;
  SerialPortInfo info;
  info.number = before->number;
  info.devicePath = before->devicePath;
  return !(IdentityOf(info) == *before);
}

// Runs the query after a successful download and checks it (CheckVerifyQuery).
VerifyOutcome VerifyDownload(const JobResult& download, const ProtocolInfo& protocol,
                             OperationContext& context, IOperationEvents& events) {
  if (!CanVerify(protocol)) {
    return {false, false, "unavailable: the " + std::string(protocol.name) +
                              " protocol leaves nothing to ask the device"};
  }
  JobPlan query;  // the query alone
  const JobResult after = RunDownloadJob(query, context, events);
  return CheckVerifyQuery(download, after);
}

// Why a port did not open, and what to do: the one place the runner asks. The job kept the device
// library's error and its text, which names the cause (the holder of a busy port, the access
// diagnosis).
std::string OpenFailureReason(const JobResult& job) {
  return PortOpenAdvice(job.deviceError, job.deviceErrorText);
}

void ShowStage(const AttemptJob& job, const char* stage) {
  if (job.showStage) job.showStage(stage);
}

}  // namespace

RunEnd AttemptResult::Line() const {
  RunEnd end;
  end.exit = exit;
  end.job = &job;
  end.protocol = protocol;
  end.step = step;
  end.error = error;
  end.reason = reason;
  end.verify = verify;
  end.attempt = number;
  return end;
}

AttemptRunner::AttemptRunner(AttemptPlan plan, RecordSink* sink)
    : plan_(std::move(plan)), sink_(sink), host_(HostName()) {}

AttemptResult AttemptRunner::Run(const AttemptPort& given, AttemptJob& job) const {
  AttemptPort port = given;
  if (port.usbSerial.empty() && !port.devicePath.empty()) {
    port.usbSerial = UsbSerialOf(port.devicePath).value_or("");
  }
  AttemptResult result;
  result.number = job.number;
  result.protocol = plan_.protocol;
  result.started = std::chrono::system_clock::now();
  const auto startedSteady = std::chrono::steady_clock::now();
  const std::optional<PortIdentity> node = NodeOf(port);
  SetDeviceLinkOptions(job.device, plan_.link);

  // Each attempt starts from nothing the one before it learned.
  OperationState& state = *job.state;
  state.bootLoader = 0;
  state.partitionTag = 0;
  if (plan_.image) state.filePath.Set(Widen(plan_.image->path()));
  OperationContext context;
  context.device = job.device;
  context.state = &state;
  context.snapshot.ports = {port.item};
  context.snapshot.selectedPort = 0;
  if (plan_.baud) context.snapshot.baudrate = Widen(std::to_string(*plan_.baud));
  context.image = plan_.image;

  JobPlan jobPlan;
  jobPlan.protocol = plan_.protocol;
  jobPlan.partition = plan_.partition;
  jobPlan.afterQuery = job.afterQuery;
  ShowStage(job, plan_.protocol == nullptr || plan_.protocol->queryFirst ? "querying"
                                                                          : "starting the loader");
  result.job = RunDownloadJob(jobPlan, context, *job.events);
  result.exit = ExitStatusOf(result.job.outcome);
  // The query cannot be stopped half-way, but a stop asked for while it ran is still a stop; a
  // download that sent its whole image before it saw the request is done all the same.
  if (plan_.protocol == nullptr && result.exit == kExitOk && state.stopRequest != 0) {
    result.exit = kExitInterrupted;
  }
  // A conversation that broke off because the port went is a lost port, whatever the link saw.
  const bool vanished = result.job.outcome == OperationOutcome::kFailed &&
                        ((job.portVanished != nullptr && *job.portVanished) || NodeGone(node));
  result.end = result.exit == kExitInterrupted ? AttemptEnd::kInterrupted
                                               : EndOfJob(result.job, vanished);

  if (plan_.protocol != nullptr && plan_.verify &&
      result.job.outcome == OperationOutcome::kSucceeded) {
    ShowStage(job, "verifying");
    const VerifyOutcome check = VerifyDownload(result.job, *plan_.protocol, context, *job.events);
    result.verify = check.text;
    if (!check.passed) {
      result.end = AttemptEnd::kVerifyFailed;
      result.exit = kExitDeviceFailed;
      result.step = "verify";
      result.error = "verify " + check.text;
    }
  }

  result.reason = result.portDidNotOpen() ? OpenFailureReason(result.job)
                                          : FailureHint(result.job, port.name);
  // Gone while the link saw only a silence: the hint about the silence would mislead.
  const bool linkSawIt = result.job.deviceError == TeskDeviceError::kLinkLost ||
                         result.job.deviceError == TeskDeviceError::kNoSuchPort;
  if (vanished && !linkSawIt) {
    result.reason = "the port " + port.name + " went away during the attempt";
  }
  if (result.exit == kExitInterrupted) {
    result.error = plan_.protocol == nullptr
                       ? "interrupted"
                       : "interrupted: the download stopped before the image was sent whole";
  }
  result.duration = std::chrono::steady_clock::now() - startedSteady;

  if (plan_.protocol == nullptr) return result;  // the query alone is no attempt at a device
  result.record = RecordOfAttempt(plan_, port, result, host_);
  if (sink_ != nullptr) {
    result.recorded = sink_->Append(result.record, &result.recordError);
    if (!result.recorded) {
      if (result.recordError.empty()) result.recordError = "the record store refused it";
      const std::string lost = "the record was lost: " + result.recordError;
      if (result.exit == kExitOk) {
        // The device has its image: the result says so, and that the line has no trace of it.
        result.step = "report";
        result.error = "the download succeeded, but " + lost;
        result.reason = "nothing of the record stays in the report; free space on its disk, or "
                        "release its lock, before the next device";
      } else {
        result.reason += (result.reason.empty() ? "" : "; ") + lost;
      }
      result.exit = std::max(result.exit, kExitDeviceFailed);
    }
  }
  return result;
}

bool AttemptRunner::ShouldTryAgain(const AttemptResult& result, bool stopRequested) const {
  return plan_.protocol != nullptr && !stopRequested &&
         ShouldRetry(result.end, result.number, plan_.retries);
}

ReportRecord RecordOfAttempt(const AttemptPlan& plan, const AttemptPort& port,
                             const AttemptResult& result, std::string_view host) {
  ReportRecord r;
  const JobResult& job = result.job;
  const OperationReport& report = job.report;
  r.started = result.started;
  r.host = std::string(host);
  r.port = port.name;
  if (!port.devicePath.empty()) r.device = port.devicePath;
  if (!port.usbSerial.empty()) r.usbSerial = port.usbSerial;
  if (plan.protocol != nullptr) {
    r.protocol = std::string(plan.protocol->name);
    r.baud = report.baud > 0 ? report.baud
                             : static_cast<std::int64_t>(plan.baud.value_or(
                                   static_cast<std::uint32_t>(plan.protocol->defaultBaud)));
  }
  r.attempt = result.number;
  if (report.runningMode) r.runningMode = RunningModeLabel(*report.runningMode);
  if (report.deviceId) r.deviceId = DeviceIdText(*report.deviceId);
  if (job.partitionTag && *job.partitionTag != 0) r.partition = PartitionText(*job.partitionTag);
  if (plan.image) {
    r.image = plan.image->path();
    r.imageSize = plan.image->size();
    r.imageSha256 = plan.image->sha256Hex();
  }
  r.outcome = AttemptEndName(result.end);
  r.exitCode = result.exit;
  if (job.outcome != OperationOutcome::kSucceeded) {
    // Where, what said so, and the likely cause.
    const std::string step = !result.step.empty() ? result.step : StepName(report.step);
    const std::string error = !result.error.empty() ? result.error : PlainText(job.error);
    std::string reason = step;
    if (!error.empty()) reason += (reason.empty() ? "" : ": ") + error;
    if (!result.reason.empty()) reason += (reason.empty() ? "" : "; ") + result.reason;
    if (!reason.empty()) r.reason = reason;
  }
  r.bytesSent = report.bytesSent;
  r.durationSeconds = std::chrono::duration<double>(result.duration).count();
  if (!result.verify.empty()) r.verify = result.verify;
  return r;
}

bool CanVerify(const ProtocolInfo& protocol) {
  return protocol.type == OperationType::kCommandModeDownload;
}

VerifyOutcome CheckVerifyQuery(const JobResult& download, const JobResult& query) {
  VerifyOutcome out;
  out.possible = true;
  const OperationReport& after = query.report;
  if (query.outcome != OperationOutcome::kSucceeded || !after.runningMode || !after.deviceId) {
    const std::string error = PlainText(query.error);
    out.text = "failed: the query after the download did not succeed" +
               (error.empty() ? std::string() : " (" + error + ")");
    return out;
  }
  const std::string mode = RunningModeLabel(*after.runningMode);
  const std::optional<std::uint32_t> before = download.report.deviceId;
  if (before && *before != *after.deviceId) {
    out.text = "failed: device " + DeviceIdText(*after.deviceId) + " answers, " + DeviceIdText(*before) +
               " was flashed";
    return out;
  }
  const std::uint32_t partition = download.partitionTag.value_or(0);
  // Running mode 2 runs App0 (tag 1), 4 runs App1 (tag 2): the mode is the tag shifted by one.
  const bool inLoader = *after.runningMode == 1;
  const bool inWritten = partition != 0 && *after.runningMode == (partition << 1);
  if (!inLoader && !inWritten) {
    out.text = "failed: the device runs " + mode + ", not the boot loader nor the partition written";
    return out;
  }
  out.passed = true;
  out.text = "passed: " + mode + ", device " + DeviceIdText(*after.deviceId);
  return out;
}

AttemptEnd EndOfJob(const JobResult& job, bool portVanished) {
  AttemptFacts facts;
  facts.outcome = job.outcome;
  facts.lastError = job.deviceError;
  facts.refusalLogged = IsRefusalLine(job.error);
  facts.portVanished = portVanished;
  return ClassifyAttempt(facts);
}

}  // namespace vid::cli
