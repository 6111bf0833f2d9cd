// The subcommands of vid-arer-cli and the workers that run one port each.
#include "cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "cli/cli_events.h"
#include "cli/console.h"
#include "cli/file_check.h"
#include "cli/port_target.h"
#include "cli/stop_signals.h"
#include "platform/common_utility.h"
#include "platform/serial_ports.h"
#include "platform/text.h"
#include "platform/ui_language.h"
#include "resources/message_table.h"

namespace vid::cli {
namespace {

enum class Command { kPorts, kInfo, kDownload };

struct Options {
  Command command = Command::kPorts;
  std::vector<std::string> ports;
  std::optional<std::string> baud;
  std::string protocol = "command";
  std::optional<std::uint32_t> partition;
  std::string lang = "ENG";
  bool json = false;
  std::string file;
};

std::string VersionText() {
  char16_t version[32] = {};
  GetFileVersionW(u"vid-arer-cli", version, 32);
  return Narrow(version);
}

// Help texts are wrapped by hand: the option column is kHelpColumn wide and a line stays within 80.
constexpr std::size_t kHelpColumn = 26;

constexpr char kMainDescription[] =
    "Firmware download to the radar device over a serial port.\n"
    "\n"
    "  vid-arer-cli ports [--json]\n"
    "  vid-arer-cli info -p PORT [-b BAUD] [--lang ENG|CHS] [--json]\n"
    "  vid-arer-cli download -p PORT [-p PORT ...] [-b BAUD]\n"
    "               [--protocol command|pull|push] [--partition App0|App1|TAG]\n"
    "               [--lang ENG|CHS] [--json] FILE\n";

constexpr char kMainFooter[] =
    "PORT is COM<n> as 'vid-arer-cli ports' lists it, or a device path such as\n"
    "/dev/ttyUSB0. The log goes to stdout, errors to stderr, and a progress line\n"
    "(percentage, speed, time left) to stderr when it is a terminal. --json prints\n"
    "one JSON object per event on stdout instead, the last {\"event\":\"result\",...}.\n"
    "\n"
    "Exit status: 0 success, 1 the conversation with the device failed, 2 usage or\n"
    "input error, 3 no such port or it does not open, 130 interrupted.\n"
    "Run 'vid-arer-cli <command> --help' for a command's options and examples.";

constexpr char kPortHelp[] =
    "COM<n> as 'vid-arer-cli ports' lists it, or a\n"
    "device path such as /dev/ttyUSB0";
constexpr char kInfoBaudHelp[] =
    "baud rate, read like the window's Baudrate box\n"
    "(default 256000)";
constexpr char kDownloadBaudHelp[] =
    "baud rate, read like the window's Baudrate box\n"
    "(default 256000 for command, 9600 for pull and\n"
    "push); pull: the rate of the command that starts\n"
    "the loader, which then always runs at 9600";
constexpr char kLangHelp[] = "language of the device messages (default ENG)";
constexpr char kJsonHelp[] = "one JSON object per line on stdout per event";

constexpr char kInfoFooter[] =
    "Prints the log of the query, then the firmware, the device ID and the\n"
    "partitions the device offers with their tags.\n"
    "\n"
    "Examples:\n"
    "  vid-arer-cli info -p COM5\n"
    "  vid-arer-cli info -p /dev/ttyUSB0 --lang CHS\n"
    "  vid-arer-cli info -p COM5 -b 921600 --json";

constexpr char kDownloadFooter[] =
    "Protocols:\n"
    "  command  the firmware information query, then the download through the\n"
    "           command channel (resets the device into its boot loader unless it\n"
    "           runs there); the partition is the first one the device offers\n"
    "           unless --partition names another\n"
    "  pull     the device's loader asks for the image piece by piece\n"
    "           (AA 55 frames at 9600 baud)\n"
    "  push     the tool pushes the image in SY..TC packets at the -b rate\n"
    "\n"
    "Several -p download to several ports at once, one worker each; each output\n"
    "line carries its port ([COM5] ... or \"port\":\"COM5\"). The exit status is the\n"
    "worst of the ports'.\n"
    "\n"
    "Examples:\n"
    "  vid-arer-cli download -p COM5 firmware.bin\n"
    "  vid-arer-cli download -p /dev/ttyUSB0 --partition App1 firmware.ufw\n"
    "  vid-arer-cli download -p COM5 -p COM6 -p COM7 --json firmware.bin\n"
    "  vid-arer-cli download -p COM5 --protocol pull firmware.bin\n"
    "  vid-arer-cli download -p COM5 --protocol push -b 115200 firmware.bin\n"
    "\n"
    "Ctrl-C stops the transfers before their next packet, releases the ports and\n"
    "exits with 130; a second Ctrl-C ends the program at once.";

// Parses argv into options; returns an exit status when the program ends here (help, version,
// usage error).
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  CLI::App app{kMainDescription, "vid-arer-cli"};
  app.get_formatter()->column_width(kHelpColumn);
  app.set_version_flag("--version", "vid-arer-cli " + VersionText(),
                       "print the program's version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.require_subcommand(1);
  app.footer(kMainFooter);

  CLI::App* ports =
      app.add_subcommand("ports", "list the serial ports: number, device, description");
  ports->set_help_flag("-h,--help", "print this help and exit");
  ports->add_flag("--json", options.json, "one JSON object per port");
  ports->footer("Examples:\n  vid-arer-cli ports\n  vid-arer-cli ports --json");

  std::string infoPort;
  std::string baud;
  std::string partition;
  const auto languages = CLI::IsMember({"ENG", "CHS"}, CLI::ignore_case);

  CLI::App* info = app.add_subcommand("info", "ask the device for its firmware, ID and partitions");
  info->set_help_flag("-h,--help", "print this help and exit");
  info->add_option("-p,--port", infoPort, kPortHelp)->required()->type_name("PORT");
  CLI::Option* infoBaud = info->add_option("-b,--baud", baud, kInfoBaudHelp)->type_name("BAUD");
  info->add_option("--lang", options.lang, kLangHelp)->transform(languages)->type_name("LANG");
  info->add_flag("--json", options.json, kJsonHelp);
  info->footer(kInfoFooter);

  CLI::App* download =
      app.add_subcommand("download", "download a firmware image to one or more ports");
  download->set_help_flag("-h,--help", "print this help and exit");
  download
      ->add_option("-p,--port", options.ports,
                   std::string(kPortHelp) + "; repeat for several\nports at once")
      ->required()
      ->allow_extra_args(false)
      ->type_name("PORT");
  CLI::Option* downloadBaud =
      download->add_option("-b,--baud", baud, kDownloadBaudHelp)->type_name("BAUD");
  download->add_option("--protocol", options.protocol, "download protocol (default command)")
      ->transform(CLI::IsMember({"command", "pull", "push"}, CLI::ignore_case))
      ->type_name("PROTOCOL");
  CLI::Option* partitionOption =
      download
          ->add_option("--partition", partition,
                       "App0, App1 or a tag from 1 to 0xFFFFFFFF\n(command protocol only)")
          ->type_name("PARTITION");
  download->add_option("--lang", options.lang, kLangHelp)->transform(languages)->type_name("LANG");
  download->add_flag("--json", options.json, kJsonHelp);
  download->add_option("FILE", options.file, "the firmware image, sent as it is")
      ->required()
      ->type_name("");
  download->footer(kDownloadFooter);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  if (info->parsed()) {
    options.command = Command::kInfo;
    options.ports = {infoPort};
    if (infoBaud->count() > 0) options.baud = baud;
  } else if (download->parsed()) {
    options.command = Command::kDownload;
    if (downloadBaud->count() > 0) options.baud = baud;
    if (partitionOption->count() > 0) {
      if (options.protocol != "command") {
        std::fprintf(stderr, "error: --partition applies to the command protocol only\n");
        return kExitUsage;
      }
      options.partition = ParsePartition(partition);
      if (!options.partition) {
        std::fprintf(stderr,
                     "error: --partition %s: expected App0, App1 or a tag from 1 to 0xFFFFFFFF\n",
                     partition.c_str());
        return kExitUsage;
      }
    }
  } else {
    options.command = Command::kPorts;
  }
  return std::nullopt;
}

void SetLanguage(const std::string& lang) {
  // A fixed choice, whatever the system's own language: ENG always gives English.
  SetProcessPreferredUILanguages(kMuiLanguageId, lang == "CHS" ? u"0804\0" : u"0409\0", nullptr);
}

int ListPorts(bool json) {
  Console console(STDOUT_FILENO, STDERR_FILENO, false);
  const std::vector<SerialPortInfo> ports = EnumerateSerialPorts();
  if (json) {
    for (const SerialPortInfo& port : ports) {
      console.Out(JsonObject()
                      .Add("number", port.number)
                      .Add("name", port.name)
                      .Add("path", port.devicePath)
                      .Add("description", port.description)
                      .Text());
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
  }
  return kExitOk;
}

// One port's worker: its own device handle, shared state, context and event sink.
class PortJob : public IThreadFuncInterface {
 public:
  PortJob(Console& console, const Options& options, std::string label, PortTarget target)
      : options_(options),
        target_(std::move(target)),
        events_(console, options.json, std::move(label)),
        device_(Tesk_Interface_RadarDevice_Serial_Create()) {
    context_.device = device_;
    context_.state = &state_;
    context_.snapshot.ports = {target_.item};
    context_.snapshot.selectedPort = 0;
    if (options.baud) context_.snapshot.baudrate = Widen(*options.baud);
    state_.filePath.Set(Widen(options.file));
  }
  ~PortJob() override { Tesk_Interface_RadarDevice_Serial_Destroy(device_); }

  int ThreadFunc(std::uint64_t) override {
    status_ = Run();
    // The query cannot be stopped half-way, but a stop asked for while it ran is still a stop; a
    // download that sent its whole image before it saw the request is done all the same.
    if (options_.command == Command::kInfo && status_ == kExitOk && state_.stopRequest != 0) {
      status_ = kExitInterrupted;
    }
    std::string advice;
    if (portOpenFailed_) {
      advice = PortOpenAdvice(Tesk_Interface_RadarDevice_GetLastError(device_),
                              Tesk_Interface_RadarDevice_GetLastErrorText(device_),
                              PortDevicePath(static_cast<int>(target_.item.tag)));
      if (!advice.empty()) events_.Error(advice);
    }
    if (status_ == kExitInterrupted) {
      events_.Error(options_.command == Command::kInfo
                        ? "interrupted"
                        : "interrupted: the download stopped before the image was sent whole");
    }
    events_.Result(status_, advice);
    return 0;
  }

  OperationState& state() { return state_; }
  int status() const { return status_; }
  CliEvents& events() { return events_; }

 private:
  int Finish(OperationOutcome outcome) {
    portOpenFailed_ = outcome == OperationOutcome::kPortOpenFailed;
    return ExitStatusOf(outcome);
  }

  int Run() {
    if (state_.stopRequest != 0) return kExitInterrupted;
    if (options_.command == Command::kInfo) {
      const OperationOutcome outcome = RunOperationFrame(
          static_cast<std::uint64_t>(OperationType::kFirmwareInfoQuery), context_, events_);
      if (!options_.json &&
          (outcome == OperationOutcome::kSucceeded || outcome == OperationOutcome::kFailed)) {
        for (const std::string& line : events_.Summary()) events_.PrintLines(line);
      }
      return Finish(outcome);
    }
    if (options_.protocol == "pull" || options_.protocol == "push") {
      const OperationType type = options_.protocol == "pull"
                                     ? OperationType::kDeviceRequestedDownload
                                     : OperationType::kPushedPacketDownload;
      return Finish(RunOperationFrame(static_cast<std::uint64_t>(type), context_, events_));
    }
    // The command protocol needs what the query finds: boot loader or not, and a partition.
    const OperationOutcome query = RunOperationFrame(
        static_cast<std::uint64_t>(OperationType::kFirmwareInfoQuery), context_, events_);
    if (query != OperationOutcome::kSucceeded) return Finish(query);
    if (state_.stopRequest != 0) return kExitInterrupted;
    if (options_.partition) state_.partitionTag = *options_.partition;
    if (!options_.json) {
      for (const std::string& line : events_.TargetSummary(state_.partitionTag)) {
        events_.PrintLines(line);
      }
    }
    return Finish(RunOperationFrame(static_cast<std::uint64_t>(OperationType::kCommandModeDownload),
                                    context_, events_));
  }

  const Options& options_;
  PortTarget target_;
  CliEvents events_;
  TESK_DEVICE_HANDLE device_;
  OperationState state_;
  OperationContext context_;
  int status_ = kExitDeviceFailed;
  bool portOpenFailed_ = false;
};

int RunPorts(const Options& options) {
  if (options.command == Command::kDownload) {
    if (const std::string problem = CheckFirmwareFile(options.file); !problem.empty()) {
      std::fprintf(stderr, "error: %s\n", problem.c_str());
      return kExitUsage;
    }
  }

  const bool several = options.ports.size() > 1;
  Console console(STDOUT_FILENO, STDERR_FILENO, isatty(STDERR_FILENO) != 0);
  StopSignals signals(
      [&console] { console.Err("stopping at the next packet (Ctrl-C again to quit at once)"); });

  std::vector<std::unique_ptr<PortJob>> jobs;
  std::vector<int> statuses;
  std::set<std::uintptr_t> seen;
  for (const std::string& argument : options.ports) {
    const std::string label = several ? argument : "";
    const std::optional<PortTarget> target = ResolvePort(argument);
    if (!target) {
      CliEvents events(console, options.json, label);
      const std::string reason = argument + ": no such port";
      events.Error(reason + "; 'vid-arer-cli ports' lists the ports there are");
      events.Result(kExitPort, reason);
      statuses.push_back(kExitPort);
      continue;
    }
    if (!seen.insert(target->item.tag).second) {
      std::fprintf(stderr, "error: %s names a port given before\n", argument.c_str());
      return kExitUsage;
    }
    jobs.push_back(std::make_unique<PortJob>(console, options, label, *target));
  }

  // Every worker runs at once, each on its own port.
  std::vector<std::unique_ptr<CBaseThread>> threads;
  for (const auto& job : jobs) {
    signals.Watch(job->state());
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

}  // namespace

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
  Options options;
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
  if (options.command == Command::kPorts) return ListPorts(options.json);
  SetLanguage(options.lang);
  return RunPorts(options);
}

}  // namespace vid::cli
