// The station's side of an attempt: a device handle per attempt, and the stage and progress shown
// in its table.
#include "cli/station_run.h"

#include <unistd.h>

#include <memory>

#include "cli/attempt.h"
#include "cli/cli_options.h"
#include "cli/console.h"
#include "cli/station_board.h"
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

AttemptResult FlashDevice(const AttemptRunner& runner, StationJob& station) {
  struct Handle {
    TESK_DEVICE_HANDLE device = Tesk_Interface_RadarDevice_Serial_Create();
    ~Handle() { Tesk_Interface_RadarDevice_Serial_Destroy(device); }
  } handle;
  StationEvents events(station);
  AttemptPort port;
  port.name = station.port.name;
  port.item = {u"COM" + Widen(std::to_string(station.port.number)),
               static_cast<std::uintptr_t>(station.port.number)};
  port.devicePath = station.port.devicePath;
  port.usbSerial = station.port.usbSerial;
  AttemptJob job;
  job.number = station.attempt;
  job.device = handle.device;
  job.state = station.state;
  job.events = &events;
  job.portVanished = station.portVanished;
  job.showStage = [&station](const char* stage) { station.showState(stage); };
  return runner.Run(port, job);
}

}  // namespace

int RunStationCommand(const StationCommand& command) {
  // A console that takes no escape codes cannot have the table redrawn: it gets a line per change.
  StationTable table(STDOUT_FILENO, STDERR_FILENO,
                     IsTerminal(STDERR_FILENO) && TerminalTakesEscapes(STDERR_FILENO));
  const std::unique_ptr<PortWatch> watch = PortWatch::ForSystem();
  StationSettings settings;
  settings.once = command.once;
  settings.retries = command.plan.retries;
  settings.json = command.json;
  if (command.report != nullptr) {
    settings.storeStatus = [report = command.report] { return report->Status(); };
  }
  if (command.notices != nullptr) {
    command.notices->SetTarget([&table](const std::string& text) { table.Note("warning: " + text); });
  }
  // The table goes before the relay does: its notices return to stderr first.
  struct Restore {
    NoticeRelay* relay;
    ~Restore() {
      if (relay != nullptr) relay->SetTarget(nullptr);
    }
  } restore{command.notices};
  const AttemptRunner runner(command.plan, command.report);
  StationBoard board(command.stationName);
  std::unique_ptr<StationHttp> http;
  if (command.http) {
    std::string error;
    http = StationHttp::Start(board, *command.http, command.httpToken, &error);
    if (http == nullptr) return UsageError(command.json, "options", "--http " + error);
    table.SetListener(&board);
    table.Note("live view at " + http->url());
  }
  Station station(
      *watch, [&runner](StationJob& job) { return FlashDevice(runner, job); }, settings, table);
  // A download stopped half-way leaves a device that needs flashing again: the first Ctrl-C lets
  // every running one stop at its next packet, as the download command does.
  StopSignals signals([&] {
    table.Note("stopping: running downloads stop at their next packet (Ctrl-C again to quit at once)");
    station.Stop();
  });
  return station.Run();
}

}  // namespace vid::cli
