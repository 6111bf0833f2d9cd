// The station's runner: a device handle, a context with the shared image, the job, verify.
#include "cli/station_run.h"

#include <unistd.h>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/job_record.h"
#include "cli/station.h"
#include "cli/stop_signals.h"
#include "platform/radar_device.h"
#include "platform/text.h"

namespace vid::cli {
namespace {

// The operations' events as the station's table shows them: the step and the progress.
class StationEvents : public IOperationEvents {
 public:
  explicit StationEvents(StationJob& job) : job_(job) {}
  void AppendLog(const std::u16string&) override {}
  void ScrollLogToEnd() override {}
  void SetControlText(Control, const std::u16string&) override {}
  void SetControlVisible(Control, bool) override {}
  void SetControlEnabled(Control, bool) override {}
  void SetProgressRange(int max) override {
    max_ = max;
    percent_ = -1;
    job_.showState("downloading");
  }
  void SetProgressValue(int value) override {
    if (max_ <= 0) return;
    const int percent = static_cast<int>(static_cast<long long>(value) * 100 / max_);
    if (percent == percent_) return;
    percent_ = percent;
    job_.showProgress(percent);
  }
  void ShowNoteBox(const std::u16string&) override {}
  void ClearPartitionList() override {}
  void AddPartitionItem(const std::u16string&, std::uintptr_t) override {}
  void SelectFirstPartition() override {}

 private:
  StationJob& job_;
  int max_ = 0;
  int percent_ = -1;
};

StationAttempt FlashDevice(const StationCommand& command, StationJob& job) {
  struct Handle {
    TESK_DEVICE_HANDLE device = Tesk_Interface_RadarDevice_Serial_Create();
    ~Handle() { Tesk_Interface_RadarDevice_Serial_Destroy(device); }
  } handle;
  OperationContext context;
  context.device = handle.device;
  context.state = job.state;
  context.snapshot.ports = {
      {u"COM" + Widen(std::to_string(job.port.number)), static_cast<std::uintptr_t>(job.port.number)}};
  context.snapshot.selectedPort = 0;
  if (command.baud) context.snapshot.baudrate = Widen(*command.baud);
  context.image = command.image;
  job.state->filePath.Set(Widen(command.image->path()));

  StationEvents events(job);
  JobPlan plan;
  plan.protocol = command.protocol;
  plan.partition = command.partition;
  job.showState(command.protocol->queryFirst ? "querying" : "starting the loader");
  const JobResult result = RunDownloadJob(plan, context, events);

  StationAttempt attempt;
  const int baud = command.baud ? std::stoi(*command.baud) : 0;
  attempt.record = RecordOfJob(result, *command.protocol, *command.image, baud, job.port.name);
  attempt.end = EndOfJob(result, *job.portVanished);
  attempt.exitCode = ExitStatusOf(result.outcome);
  if (result.outcome == OperationOutcome::kSucceeded && command.verify) {
    job.showState("verifying");
    const VerifyOutcome verify = VerifyDownload(result, *command.protocol, context, events);
    attempt.record.verify = verify.text;
    if (!verify.passed) {
      attempt.end = AttemptEnd::kVerifyFailed;
      attempt.exitCode = kExitDeviceFailed;
    }
  }
  return attempt;
}

}  // namespace

int RunStationCommand(const StationCommand& command) {
  // A console that takes no escape codes cannot have the table redrawn: it gets a line per change.
  StationTable table(STDOUT_FILENO, STDERR_FILENO,
                     IsTerminal(STDERR_FILENO) && TerminalTakesEscapes(STDERR_FILENO));
  PortWatch watch;
  StationSettings settings;
  settings.once = command.once;
  settings.retries = command.retries;
  settings.json = command.json;
  Station station(
      watch, [&command](StationJob& job) { return FlashDevice(command, job); }, settings,
      command.report, table);
  // A download stopped half-way leaves a device that needs flashing again: the first Ctrl-C lets
  // every running one stop at its next packet, as the download command does.
  StopSignals signals([&] {
    table.Note("stopping: running downloads stop at their next packet (Ctrl-C again to quit at once)");
    station.Stop();
  });
  return station.Run();
}

}  // namespace vid::cli
