// The subcommands of vid-arer-cli and the workers that run one port each.
#include "cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "cli/cli_events.h"
#include "cli/console.h"
#include "cli/file_check.h"
#include "cli/attempt.h"
#include "cli/cli_options.h"
#include "cli/port_target.h"
#include "cli/record_store.h"
#include "cli/records_command.h"
#include "cli/report.h"
#include "cli/station_run.h"
#include "cli/stop_signals.h"
#include "device/download_job.h"
#include "device/firmware_image.h"
#include "device/protocols.h"
#include "platform/common_utility.h"
#include "platform/radar_device_link.h"
#include "transport/port_list.h"
#include "platform/text.h"
#include "platform/ui_language.h"
#include "resources/message_table.h"
#include "transport/tracing_link.h"

namespace vid::cli {
namespace {

void SetLanguage(const std::string& lang) {
  // A fixed choice, whatever the system's own language: ENG always gives English.
  SetProcessPreferredUILanguages(kMuiLanguageId, lang == "CHS" ? u"0804\0" : u"0409\0", nullptr);
}

int ListPorts(bool json) {
  Console console(STDOUT_FILENO, STDERR_FILENO, false);
  const std::vector<SerialPortInfo> ports = EnumerateSerialPorts();
  if (json) {
    for (const SerialPortInfo& port : ports) {
      JsonObject object;
      object.Add("number", port.number)
          .Add("name", port.name)
          .Add("path", port.devicePath)
          .Add("description", port.description);
      if (!port.usbVendor.empty()) {
        object.Add("usb_vendor", port.usbVendor).Add("usb_product", port.usbProduct);
        if (!port.usbSerial.empty()) object.Add("usb_serial", port.usbSerial);
      }
      object.Add("may_open", port.accessProblem.empty());
      if (!port.accessProblem.empty()) object.Add("access_problem", port.accessProblem);
      console.Out(object.Text());
    }
    return kExitOk;
  }
  if (ports.empty()) {
    console.Err("no serial ports found");
    return kExitOk;
  }
  std::size_t numberWidth = 6, nameWidth = 4, pathWidth = 6;
  for (const SerialPortInfo& port : ports) {
    numberWidth = std::max(numberWidth, std::to_string(port.number).size());
    nameWidth = std::max(nameWidth, port.name.size());
    pathWidth = std::max(pathWidth, port.devicePath.size());
  }
  const auto row = [&](const std::string& number, const std::string& name, const std::string& path,
                       const std::string& description) {
    std::string line = std::string(numberWidth - number.size(), ' ') + number + "  " + name +
                       std::string(nameWidth - name.size(), ' ') + "  " + path;
    if (!description.empty())
      line += std::string(pathWidth - path.size(), ' ') + "  " + description;
    return line;
  };
  console.Out(row("NUMBER", "NAME", "DEVICE", "DESCRIPTION"));
  for (const SerialPortInfo& port : ports) {
    console.Out(row(std::to_string(port.number), port.name, port.devicePath, port.description));
    // Under its row, where the reader of the row looks, rather than as an error on stderr.
    if (!port.accessProblem.empty()) {
      console.Out(std::string(numberWidth + 2, ' ') + port.accessProblem);
    }
  }
  return kExitOk;
}

// The device handle of one port: over the system's link, traced to stderr with -v. Without -v the
// handle is the plain one, so the trace costs nothing then.
TESK_DEVICE_HANDLE CreateDevice(Console& console, const Options& options, const std::string& label) {
  if (!options.verbose) return Tesk_Interface_RadarDevice_Serial_Create();
  const std::string prefix = label.empty() ? "" : "[" + label + "] ";
  const auto start = options.start;
  auto sink = [&console, prefix, start](const TraceRecord& record) {
    std::string text;
    for (const std::string& line : FormatTrace(record, start, prefix)) {
      if (!text.empty()) text += '\n';
      text += line;
    }
    // One write for the whole block: another port's lines never land inside it.
    console.Err(text);
  };
  return CreateRadarDeviceOverLink(std::make_unique<TracingLink>(CreateSystemLink(), sink),
                                   SystemPortResolver());
}

// One port's worker: its own device handle, shared state and event sink; its attempts are the
// runner's.
class PortJob : public IThreadFuncInterface {
 public:
  PortJob(Console& console, const Options& options, std::string label, AttemptPort port,
          const AttemptRunner& runner)
      : options_(options),
        port_(std::move(port)),
        runner_(runner),
        events_(console, options.json, options.quiet, label),
        device_(CreateDevice(console, options, label)) {}
  ~PortJob() override { Tesk_Interface_RadarDevice_Serial_Destroy(device_); }

  int ThreadFunc(std::uint64_t) override {
    const bool infoOnly = runner_.plan().protocol == nullptr;
    AttemptJob job;
    job.device = device_;
    job.state = &state_;
    job.events = &events_;
    job.afterQuery = [this](const OperationReport&) {
      if (options_.json) return;
      for (const std::string& line : events_.TargetSummary(state_.partitionTag)) {
        events_.PrintLines(line);
      }
    };
    bool recordLost = false;
    AttemptResult result;
    for (;; ++job.number) {
      result = runner_.Run(port_, job);
      if (result.end == AttemptEnd::kVerifyFailed) events_.Error(result.error);
      if (!result.recordError.empty()) {
        events_.Error("the report lost a record: " + result.recordError);
        recordLost = true;
      }
      if (!runner_.ShouldTryAgain(result, state_.stopRequest != 0)) break;
      events_.Error("attempt " + std::to_string(job.number) + " " + AttemptEndName(result.end) +
                    ": trying again from the start (attempt " + std::to_string(job.number + 1) +
                    " of " + std::to_string(options_.retries + 1) + ")");
      // The stop request cuts the pause short.
      const auto until = std::chrono::steady_clock::now() + kRetryPause;
      while (state_.stopRequest == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (infoOnly && !options_.json &&
        (result.job.outcome == OperationOutcome::kSucceeded ||
         result.job.outcome == OperationOutcome::kFailed)) {
      for (const std::string& line : events_.Summary()) events_.PrintLines(line);
    }
    if (result.portDidNotOpen()) {
      if (!result.reason.empty()) events_.Error(result.reason);
    } else if (!result.reason.empty()) {
      events_.Hint(result.reason);
    }
    if (result.exit == kExitInterrupted) events_.Error(result.error);
    // A record lost by an earlier attempt fails the run all the same.
    if (recordLost) result.exit = std::max(result.exit, kExitDeviceFailed);
    status_ = result.exit;
    events_.Result(result.Line(), !infoOnly || options_.quiet);
    return 0;
  }

  OperationState& state() { return state_; }
  CliEvents& events() { return events_; }
  int status() const { return status_; }

 private:
  const Options& options_;
  const AttemptPort port_;
  const AttemptRunner& runner_;
  CliEvents events_;
  TESK_DEVICE_HANDLE device_;
  OperationState state_;
  int status_ = kExitDeviceFailed;
};

// The run's one image, read before any port is opened; nullptr after a usage error was printed.
std::shared_ptr<const FirmwareImage> LoadImage(const Options& options, int& status) {
  if (const std::string problem = CheckFirmwareFile(options.file); !problem.empty()) {
    status = UsageError(options.json, StepName(OperationStep::kReadFile), problem);
    return nullptr;
  }
  std::string error;
  std::shared_ptr<const FirmwareImage> image = FirmwareImage::Load(options.file, &error);
  if (image == nullptr) {
    status = UsageError(options.json, StepName(OperationStep::kReadFile),
                        Narrow(FormatMessage(10410)) + " (" + error + ")");
  }
  return image;
}

// Where the stores' notices go: stderr, or the station's table while it runs.
NoticeRelay& Notices() {
  static NoticeRelay relay;
  return relay;
}

// The report, opened before any port is: a file or database that cannot take records ends the run
// at once.
bool OpenReport(const Options& options, std::unique_ptr<RecordSink>& report, int& status) {
  if (options.report.empty()) return true;
  std::string error;
  const auto notice = [](const std::string& text) { Notices().Say(text); };
  if (KindOfStore(options.report) == StoreKind::kFile) {
    report = OpenReportFile(options.report, options.reportFormat, notice, &error);
  } else {
    report = OpenDatabaseSink(options.report,
                              options.station.empty() ? HostName() : options.station, notice,
                              &error);
  }
  if (report == nullptr) {
    status = UsageError(options.json, "options", "--report " + MaskedTarget(error));
  }
  return report != nullptr;
}

// The port a target opens, with what the run's one listing knows of it (a path not listed is its
// own device).
AttemptPort PortOf(const PortTarget& target, const std::vector<SerialPortInfo>& listing) {
  AttemptPort port;
  port.name = target.argument;
  port.item = target.item;
  for (const SerialPortInfo& listed : listing) {
    if (static_cast<std::uintptr_t>(listed.number) != target.item.tag) continue;
    port.devicePath = listed.devicePath;
    port.usbSerial = listed.usbSerial;
    return port;
  }
  if (target.argument.rfind('/', 0) == 0) port.devicePath = target.argument;
  return port;
}

// A -p argument against the run's one listing: a listed device path takes its number without
// another listing; COM<n> and paths nowhere listed go the usual way.
std::optional<PortTarget> ResolveListed(const std::string& argument,
                                        const std::vector<SerialPortInfo>& listing) {
  if (argument.rfind('/', 0) == 0) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(argument, ec);
    const std::string wanted = ec ? argument : resolved.string();
    for (const SerialPortInfo& port : listing) {
      if (port.devicePath != wanted) continue;
      return PortTarget{argument, PortItem{u"COM" + Widen(std::to_string(port.number)),
                                           static_cast<std::uintptr_t>(port.number)}};
    }
  }
  return ResolvePort(argument);
}

// What every attempt of the run does, for download and station alike.
AttemptPlan PlanOf(const Options& options, std::shared_ptr<const FirmwareImage> image) {
  AttemptPlan plan;
  plan.protocol = options.protocol;
  plan.baud = options.baud;
  plan.partition = options.partition;
  plan.image = std::move(image);
  plan.verify = options.verify;
  plan.retries = options.retries;
  plan.link = options.link;
  return plan;
}

int RunStation(const Options& options) {
  int status = kExitUsage;
  std::shared_ptr<const FirmwareImage> image = LoadImage(options, status);
  if (image == nullptr) return status;
  std::unique_ptr<RecordSink> report;
  if (!OpenReport(options, report, status)) return status;
  StationCommand command;
  command.plan = PlanOf(options, image);
  command.report = report.get();
  command.notices = &Notices();
  command.once = options.once;
  command.json = options.json;
  command.stationName = options.station.empty() ? HostName() : options.station;
  if (!options.http.empty()) {
    command.http = ParseHttpAddress(options.http, nullptr);
    if (!options.httpTokenFile.empty()) {
      std::string error;
      const std::optional<std::string> token = ReadTokenFile(options.httpTokenFile, &error);
      if (!token) return UsageError(options.json, "options", "--http-token-file " + error);
      command.httpToken = *token;
    }
  }
  return RunStationCommand(command);
}

int RunPorts(const Options& options) {
  std::shared_ptr<const FirmwareImage> image;
  std::unique_ptr<RecordSink> report;
  if (options.command == Command::kDownload) {
    int status = kExitUsage;
    image = LoadImage(options, status);
    if (image == nullptr || !OpenReport(options, report, status)) return status;
  }
  const std::vector<SerialPortInfo> listing = EnumerateSerialPorts();
  const AttemptRunner runner(PlanOf(options, image), report.get());

  const bool several = options.ports.size() > 1;
  Console console(STDOUT_FILENO, STDERR_FILENO, !options.quiet && IsTerminal(STDERR_FILENO));
  StopSignals signals(
      [&console] { console.Err("stopping at the next packet (Ctrl-C again to quit at once)"); },
      [&console] { console.Close(); });

  std::vector<std::unique_ptr<PortJob>> jobs;
  std::vector<int> statuses;
  std::set<std::uintptr_t> seen;
  for (const std::string& argument : options.ports) {
    const std::string label = several ? argument : "";
    std::string resolvable = argument;
    std::string noPortError = argument + ": no such port";
    std::string noPortReason = "'vid-arer-cli ports' lists the ports there are";
    if (IsUsbArgument(argument)) {
      const UsbPick pick = PickUsbPort(argument, listing);
      if (pick.exit == kExitUsage) return UsageError(options.json, "options", pick.error);
      if (pick.port) {
        resolvable = pick.port->name;
      } else {
        resolvable.clear();
        noPortError = pick.error;
        noPortReason = "";
      }
    }
    std::optional<PortTarget> target;
    if (!resolvable.empty()) target = ResolveListed(resolvable, listing);
    if (target) target->argument = argument;
    if (!target) {
      CliEvents events(console, options.json, options.quiet, label);
      RunEnd end;
      end.exit = kExitPort;
      end.protocol = options.protocol;
      end.step = StepName(OperationStep::kOpenPort);
      end.error = noPortError;
      end.reason = noPortReason;
      events.Error(end.reason.empty() ? end.error : end.error + "; " + end.reason);
      events.Result(end, options.quiet);
      statuses.push_back(kExitPort);
      continue;
    }
    if (!seen.insert(target->item.tag).second) {
      return UsageError(options.json, "options", argument + " names a port given before");
    }
    jobs.push_back(
        std::make_unique<PortJob>(console, options, label, PortOf(*target, listing), runner));
  }

  // Every worker runs at once, each on its own port.
  std::vector<std::unique_ptr<CBaseThread>> threads;
  for (const auto& job : jobs) {
    signals.Watch(job->state());
    if (options.json) {
      signals.LastWords(job->events().AbandonedResult(options.protocol),
                        &job->events().resultClaim());
    }
    auto thread = std::make_unique<CBaseThread>();
    if (thread->StartThread("Download", job.get(), 0, 0, 0x400000, 0) == 0) {
      job->ThreadFunc(0);  // no thread to be had: run it here rather than not at all
    }
    threads.push_back(std::move(thread));
  }
  for (const auto& thread : threads) thread->StopThread();
  console.Finish();

  for (const auto& job : jobs) statuses.push_back(job->status());
  // The worst port decides, and 130 is the worst: the exit status agrees with every result line.
  return statuses.empty() ? kExitUsage : *std::max_element(statuses.begin(), statuses.end());
}

// The parse, then the port when no -p names one and the checks of the -p values.
std::optional<int> ParseWithPort(int argc, char** argv, Options& options) {
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return status;
  if (options.command == Command::kPorts || options.command == Command::kStation ||
      options.command == Command::kRecords) {
    return std::nullopt;
  }
  if (options.ports.empty()) {
    const char* variable = std::getenv(kPortVariable);
    std::string note;
    const std::optional<std::string> port =
        DefaultPort(variable != nullptr ? variable : "", EnumerateSerialPorts(), note);
    if (!port) return UsageError(options.json, "options", note);
    // Before anything else: the user must know which device this run talks to.
    if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
    options.ports = {*port};
  }
  for (const std::string& port : options.ports) {
    if (IsUsbArgument(port) && !ParseUsbArgument(port)) {
      return UsageError(options.json, "options", PickUsbPort(port, {}).error);
    }
  }
  return std::nullopt;
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  Options options;
  parsed.exit = ParseWithPort(argc, argv, options);
  if (parsed.exit) return parsed;
  switch (options.command) {
    case Command::kPorts: parsed.command = "ports"; break;
    case Command::kInfo: parsed.command = "info"; break;
    case Command::kDownload: parsed.command = "download"; break;
    case Command::kStation: parsed.command = "station"; break;
    case Command::kRecords: parsed.command = "records"; break;
  }
  parsed.ports = options.ports;
  if (options.baud) parsed.baud = *options.baud;
  parsed.partition = options.partition;
  if (options.protocol != nullptr) parsed.protocol = std::string(options.protocol->name);
  parsed.json = options.json;
  parsed.quiet = options.quiet;
  parsed.verbose = options.verbose;
  parsed.file = options.file;
  return parsed;
}

int ExitStatusOf(OperationOutcome outcome) {
  switch (outcome) {
    case OperationOutcome::kSucceeded:
      return kExitOk;
    case OperationOutcome::kFailed:
      return kExitDeviceFailed;
    case OperationOutcome::kNoPort:
    case OperationOutcome::kPortOpenFailed:
      return kExitPort;
    case OperationOutcome::kInputError:
    case OperationOutcome::kNothingRun:
      return kExitUsage;
    case OperationOutcome::kStopped:
      return kExitInterrupted;
  }
  return kExitDeviceFailed;
}

std::optional<std::uint32_t> ParsePartition(const std::string& text) {
  std::string lower;
  for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "app0") return 1;
  if (lower == "app1") return 2;
  int base = 10;
  std::size_t start = 0;
  if (lower.rfind("0x", 0) == 0) base = 16, start = 2;
  if (start == lower.size() || lower.size() - start > 10) return std::nullopt;
  unsigned long long value = 0;
  for (std::size_t i = start; i < lower.size(); ++i) {
    const char c = lower[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  if (value == 0 || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> ParseBaud(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0 || value > kMaxBaud) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> DefaultPort(const std::string& variable,
                                       const std::vector<SerialPortInfo>& present,
                                       std::string& note) {
  if (!variable.empty()) return variable;
  // A port this user may not open is no candidate: picking it could only fail.
  std::vector<const SerialPortInfo*> usable;
  for (const SerialPortInfo& port : present) {
    if (port.accessProblem.empty()) usable.push_back(&port);
  }
  const std::size_t barred = present.size() - usable.size();
  const std::string others =
      barred == 0 ? "" : " (and " + std::to_string(barred) + " this user may not open)";
  if (usable.size() == 1) {
    const SerialPortInfo& port = *usable.front();
    note = "port: " + port.name + " (" + port.devicePath + "), the only one present" + others;
    return port.name;
  }
  const std::string start = "no port given (-p PORT or " + std::string(kPortVariable) + ") and ";
  note = usable.empty() ? start + "none present" + others
                        : start + std::to_string(usable.size()) + " present" + others;
  note += barred > 0 || !usable.empty() ? "; 'vid-arer-cli ports' lists them" : "";
  return std::nullopt;
}

std::string CheckFirmwareFile(const std::string& path) {
  const std::string table = Narrow(FormatMessage(10402));
  const std::string bad = Narrow(FormatMessage(10410));
  if (!Utf8ToUtf16(path)) return bad + " (" + path + ": the name is not valid UTF-8)";
  if (Widen(path).size() >= kMaxPath) {
    return bad + " (" + path + ": the path is longer than " + std::to_string(kMaxPath - 1) +
           " characters)";
  }
  const FileCheck check = CheckRegularFile(path);
  switch (check.problem) {
    case FileProblem::kNone:
      return "";
    case FileProblem::kCannotOpen:
      return table + " (" + path + ": " + check.reason + ")";
    case FileProblem::kNotRegular:
      return bad + " (" + path + ": not a regular file)";
    case FileProblem::kEmpty:
      return bad + " (" + path + ": the file is empty)";
    case FileProblem::kTooLarge:
      return bad + " (" + path + ": larger than 2 GiB)";
  }
  return "";
}

int RunCli(int argc, char** argv) {
  // A closed output pipe must not kill the tool before it has released its ports. (Windows has no
  // such signal: the write fails instead.)
#ifdef SIGPIPE
  signal(SIGPIPE, SIG_IGN);
#endif
  // A file size limit (ulimit -f) must fail the report's write, which then leaves the file whole,
  // rather than kill the tool half-way through a record.
#ifdef SIGXFSZ
  signal(SIGXFSZ, SIG_IGN);
#endif
  Options options;
  if (const std::optional<int> status = ParseWithPort(argc, argv, options)) return *status;
  if (options.command == Command::kPorts) return ListPorts(options.json);
  if (options.command == Command::kRecords) return RunRecords(options);
  SetLanguage(options.lang);
  if (options.command == Command::kStation) return RunStation(options);
  return RunPorts(options);
}

}  // namespace vid::cli
