// The query-then-download job and the hint for a device that did not do its part.
#include "device/download_job.h"

#include <bit>
#include <cstdio>

#include "platform/text.h"
#include "resources/message_table.h"

namespace vid {
namespace {

// Passes every event on and keeps what a failure said: the note box, or else the last log line.
class ErrorRecorder : public IOperationEvents {
 public:
  // Holds a reference, so the events object passed in must outlive the recorder; RunDownloadJob
  // keeps both for the length of one call.
  explicit ErrorRecorder(IOperationEvents& inner) : inner_(inner) {}

  void AppendLog(const std::u16string& text) override {
    lastLog_ = text;
    inner_.AppendLog(text);
  }
  void ScrollLogToEnd() override { inner_.ScrollLogToEnd(); }
  void SetControlText(Control control, const std::u16string& text) override {
    inner_.SetControlText(control, text);
  }
  void SetControlVisible(Control control, bool on) override {
    inner_.SetControlVisible(control, on);
  }
  void SetControlEnabled(Control control, bool on) override {
    inner_.SetControlEnabled(control, on);
  }
  void SetProgressRange(int max) override { inner_.SetProgressRange(max); }
  void SetProgressValue(int value) override { inner_.SetProgressValue(value); }
  void ShowNoteBox(const std::u16string& text) override {
    note_ = text;
    inner_.ShowNoteBox(text);
  }
  void ClearPartitionList() override { inner_.ClearPartitionList(); }
  void AddPartitionItem(const std::u16string& text, std::uintptr_t tag) override {
    inner_.AddPartitionItem(text, tag);
  }
  void SelectFirstPartition() override { inner_.SelectFirstPartition(); }

  // Forgets what came before: each operation's failure is its own.
  void Reset() {
    // Both texts go together. A note left from the query would otherwise hide the download's own
    // last log line, since Error() prefers the note.
    note_.clear();
    lastLog_.clear();
  }
  // A note wins even over a log line that came after it. With neither, the text is empty.
  const std::u16string& Error() const { return note_.empty() ? lastLog_ : note_; }

 private:
  IOperationEvents& inner_;
  std::u16string note_;
  std::u16string lastLog_;
};

// "3.5" for 3500 ms, "10" for 10000, "1.15" for 1150.
std::string Seconds(int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ms / 1000.0);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  // The decimal point ends the loop above, so zeros of the whole part survive: 10000 ms goes
  // "10.00", "10.", "10", and 0 ms ends as "0".
  if (out.back() == '.') out.pop_back();
  return out;
}

// "App1 (tag 2)", "tag 16".
std::string PartitionShown(std::uint32_t tag) {
  const std::string name = PartitionLabel(tag);
  // A tag without a name still shows its number, so a message can point at a partition that
  // PartitionLabel does not know.
  return name.empty() ? "tag " + std::to_string(tag) : name + " (tag " + std::to_string(tag) + ")";
}

// The partitions of a query's mask as a list ("App0 (tag 1), tag 16"; "none").
std::string PartitionsShown(std::uint32_t mask) {
  std::string out;
  // Walks from the lowest bit up, so the list is in ascending tag order. Mask 17 has bits 0 and 4
  // set and gives "App0 (tag 1), tag 16".
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t tag = 1u << bit;
    if ((mask & tag) != 0) out += (out.empty() ? "" : ", ") + PartitionShown(tag);
  }
  return out.empty() ? "none" : out;
}

}  // namespace

const char* RunningModeLabel(std::uint32_t mode) {
  switch (mode) {
    case 1:
      return "BootLoader";
    case 2:
      return "App0";
    case 4:
      return "App1";
    default:
      return "Unknown";
  }
}

// The empty string for other tags is what PartitionShown tests to fall back to the bare number, so
// a text such as "Unknown" here would change its messages.
const char* PartitionLabel(std::uint32_t tag) {
  switch (tag) {
    case 1:
      return "App0";
    case 2:
      return "App1";
    default:
      return "";
  }
}

// Runs on the caller's thread and returns when the last operation has ended. Each step goes ahead
// only if the one before left the outcome at kSucceeded and no stop was requested; the report and
// the error texts are gathered at the end, whichever way the job went.
JobResult RunDownloadJob(const JobPlan& plan, OperationContext& context, IOperationEvents& events) {
  const auto start = std::chrono::steady_clock::now();
  ErrorRecorder recorder(events);
  JobResult result;
  // A context may have served an earlier job, so its facts are dropped once here. It is not done
  // again between query and download, because the partition check and the final report need what
  // the query found.
  context.report = OperationReport{};

  // The outcome is overwritten by each operation, so the result carries that of the last one run.
  // The recorder is emptied first for the same reason: the error must belong to that operation.
  const auto run = [&](OperationType type) {
    recorder.Reset();
    result.outcome = RunOperationFrame(static_cast<std::uint64_t>(type), context, recorder);
  };
  // A plan without a protocol is the query alone. Otherwise both the plan and the protocol must
  // want the query; if either does not, the download runs without it.
  const bool query =
      plan.protocol == nullptr || (plan.withQuery && plan.protocol->queryFirst);
  // A stop requested before the job began means that no operation runs at all.
  if (context.state->stopRequest != 0) {
    result.outcome = OperationOutcome::kStopped;
  } else {
    if (query) run(OperationType::kFirmwareInfoQuery);
    // When the query was skipped the outcome is still its initial value, so it is tested only if
    // the query ran.
    if (plan.protocol != nullptr && (!query || result.outcome == OperationOutcome::kSucceeded)) {
      bool refused = false;
      // The protocols that need the query are those that download to one of its partitions.
      if (plan.protocol->queryFirst && context.state->stopRequest == 0) {
        // A partition the device does not offer would only be refused after the reset into the
        // boot loader: say so while nothing has changed on the device.
        const std::uint32_t offered = context.report.partitionMask.value_or(0);
        // The partition must be exactly one bit and one the device offers. With offered 3, tag 2
        // passes and tag 4 fails; tag 3 overlaps the mask but is two bits, and 0 has none, so both
        // fail too. Without a query in this job there is no mask to compare with, and the check is
        // left out.
        if (query && plan.partition &&
            (!std::has_single_bit(*plan.partition) || (offered & *plan.partition) == 0)) {
          // Makes the report name the partition step as the one where the job ended, instead of
          // the query's last step.
          context.report.Begin(OperationStep::kPartition);
          recorder.Reset();
          recorder.ShowNoteBox(FormatMessage(
              10430, {Widen(PartitionShown(*plan.partition)), Widen(PartitionsShown(offered))}));
          // This outcome also keeps FailureHint silent: the note already tells the user what is
          // wrong.
          result.outcome = OperationOutcome::kInputError;
          refused = true;
        } else {
          // Must come before the read below and before the download. Without a planned partition
          // the state keeps the tag that a query selected, in this job or an earlier one.
          if (plan.partition) context.state->partitionTag = *plan.partition;
          result.partitionTag = context.state->partitionTag.load();
          // Comes after the partition is settled and before the stop request is looked at again,
          // so a stop made while the callback runs still prevents the download.
          if (query && plan.afterQuery) plan.afterQuery(context.report);
        }
      }
      if (refused) {
        // The report ends at the partition step.
      } else if (context.state->stopRequest != 0) {
        // Stopped between the query and the download: the image was never sent.
        result.outcome = OperationOutcome::kStopped;
      } else {
        // The report keeps the query's facts (mode, ID, partitions); the download adds its own.
        run(plan.protocol->type);
      }
    }
  }

  result.report = context.report;
  // These fields stay empty on success. They are filled for a stop or a refused partition as well,
  // so a reader must look at the outcome before giving the device error a meaning, as FailureHint
  // does.
  if (result.outcome != OperationOutcome::kSucceeded) {
    result.error = recorder.Error();
    result.deviceError = Tesk_Interface_RadarDevice_GetLastError(context.device);
    result.deviceErrorText = Tesk_Interface_RadarDevice_GetLastErrorText(context.device);
  }
  // Covers the whole job, the afterQuery callback included, cut down to whole milliseconds. The
  // steady clock keeps it right when the system time is changed meanwhile.
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return result;
}

std::string PortOpenHint(TeskDeviceError error, std::string_view deviceErrorText) {
  std::string hint(deviceErrorText);
  // The advice is added only to an existing text, because "that program" refers to the one the
  // text names.
  if (!hint.empty() && error == TeskDeviceError::kPortBusy) {
    hint += "; close that program and try again";
  }
  return hint;
}

// Goes from the most certain cause to the least: the outcome, then a port that broke, then a
// transfer that ended early, and only then the step reached. Moving the switch up would blame the
// loader or the image for a cable that came loose.
std::string FailureHint(const JobResult& result, std::string_view portName) {
  if (result.outcome == OperationOutcome::kPortOpenFailed) {
    return PortOpenHint(result.deviceError, result.deviceErrorText);
  }
  if (result.outcome != OperationOutcome::kFailed) return "";
  const OperationReport& report = result.report;
  const std::string port(portName);
  const std::string at = " at " + std::to_string(report.baud) + " baud on " + port;
  // This is the wait of the step the report last began, so it fits the step the switch selects.
  const std::string within = " within " + Seconds(report.stepTimeoutMs) + " s";
  // Left out at zero, so that a failure before the first packet does not read "after 0 packets".
  const std::string after =
      report.packets > 0 ? " after " + std::to_string(report.packets) + " packets" : "";

  if (result.deviceError == TeskDeviceError::kLinkLost) {
    return "the port " + port + " went away" + after +
           ": check the cable and the USB adapter, and that nothing resets the device";
  }
  if (result.deviceError == TeskDeviceError::kPortFailed) {
    const std::string& text = result.deviceErrorText;
    // Drops the lead-in up to the first ": ", since the hint has its own: "a: b: c" leaves "b: c".
    // A text without that separator is used whole.
    const std::size_t colon = text.find(": ");
    return "the port " + port + " failed" + after + ": " +
           (colon == std::string::npos ? text : text.substr(colon + 2)) +
           "; check the cable, the USB adapter and its driver";
  }
  if (report.endedEarly) {
    return "the device on " + port + " called the transfer done before it had asked for the " +
           "whole image: check that the image is meant for this device and its loader";
  }
  // Splits two cases within a step: nothing came back, which points to power, cable or speed, or
  // something came back that was a refusal or of no use, which points to the image or the
  // settings.
  const bool silent = result.deviceError == TeskDeviceError::kNoAnswer;
  switch (report.step) {
    case OperationStep::kRunningMode:
    case OperationStep::kDeviceId:
    case OperationStep::kPartitions:
      return silent ? "no answer" + within + at + ": check power, cable, baud rate, another loader"
                    : "the device on " + port +
                          " gave no usable answer to the firmware query: check the baud rate and "
                          "that it is this radar device";
    case OperationStep::kReset:
      return "no answer from the boot loader" + within + " of the reset" + at +
             ": check that the firmware can restart into its boot loader, power, cable";
    case OperationStep::kImageInfo:
      return silent ? "no answer to the image information" + within + at +
                          ": check power, cable, another loader"
                    : "the device on " + port +
                          " refused the image information (partition, size, checksum): check "
                          "the partition and that the image is meant for this device";
    case OperationStep::kLoaderStart:
      return "no answer from the device's loader" + within + at +
             ": check that the device runs the loader that asks for the image, power, cable";
    case OperationStep::kFileInfo:
      return "no answer to the file information" + within + at +
             ": check that the device's loader waits for a pushed image, the baud rate, power, "
             "cable";
    case OperationStep::kTransfer:
      return silent ? "no answer" + within + at + after +
                          ": check power, cable, baud rate, another loader"
                    : "the device on " + port + " refused the transfer" + after +
                          ": check the image, and the line for noise at " +
                          std::to_string(report.baud) + " baud";
    // A step without a case gets no hint, so a new step that can fail needs a case of its own
    // above.
    default:
      return "";
  }
}

}  // namespace vid
