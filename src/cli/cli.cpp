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
#include "cli/help_os.h"
#include "cli/job_record.h"
#include "cli/port_target.h"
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

enum class Command { kPorts, kInfo, kDownload, kStation };

constexpr char kPortVariable[] = "VID_ARER_PORT";

struct Options {
  Command command = Command::kPorts;
  std::vector<std::string> ports;
  std::optional<std::string> baud;
  const ProtocolInfo* protocol = &kProtocols[0];
  std::optional<std::uint32_t> partition;
  std::string lang = "ENG";
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  std::string file;
  std::string report;  // --report FILE
  ReportFormat reportFormat = ReportFormat::kJsonLines;
  int retries = 0;
  bool verify = false;
  int once = 0;  // station: end after this many devices
  // What the trace's times count from: the program's start.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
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
    "  vid-arer-cli info [-p PORT] [-b BAUD] [--lang ENG|CHS] [--json] [-q|-v]\n"
    "  vid-arer-cli download [-p PORT ...] [-b BAUD] [--protocol PROTOCOL]\n"
    "               [--partition App0|App1|TAG] [--lang ENG|CHS] [--json] [-q|-v]\n"
    "               [--report FILE] [--report-format json|csv] [--retries N]\n"
    "               [--verify] FILE\n"
    "  vid-arer-cli station [--protocol PROTOCOL] [-b BAUD] [--report FILE]\n"
    "               [--once N] [--retries N] [--verify] [--json] FILE\n"
    "  vid-arer-cli help [COMMAND]\n";

// Help that names a device path or another thing of one OS takes it from help_os.h.
const std::string kMainFooter =
    "PORT is COM<n> as 'vid-arer-cli ports' lists it, a device path such as\n" +
    std::string(kExampleDevicePath) +
    ", or usb:VID:PID[:SERIAL], the USB adapter with that vendor and\n"
    "product id (hex) and serial. Without -p the port is $VID_ARER_PORT, or else\n"
    "the only port there is. The log goes to stdout, errors and hints to stderr,\n"
    "and a progress line (percentage, speed, time left) to stderr when it is a\n"
    "terminal. --json prints one JSON object per event on stdout instead, always\n"
    "ending with {\"event\":\"result\",...}; -q shows only that result. -v adds\n"
    "every block of bytes sent and received to stderr, in hex with the time since\n"
    "the start.\n"
    "\n"
    "Exit status: 0 success, 1 the conversation with the device failed, 2 usage or\n"
    "input error, 3 no such port or it does not open, 130 interrupted.\n"
    "Run 'vid-arer-cli help <command>' for a command's options and examples.";

const std::string kPortHelp =
    "COM<n> as 'vid-arer-cli ports' lists it, a\n"
    "device path such as " + std::string(kExampleDevicePath) + ", or\n"
    "usb:VID:PID[:SERIAL] (default:\n"
    "$VID_ARER_PORT, else the only port there is)";
constexpr char kLangHelp[] = "language of the device messages (default ENG)";
constexpr char kJsonHelp[] = "one JSON object per line on stdout per event";
constexpr char kQuietHelp[] = "no log, no events, no progress: only the\nresult, errors and hints";
constexpr char kVerboseHelp[] =
    "trace on stderr every block of bytes sent\nand received: ms since the start, sent or\n"
    "recv, the bytes in hex";

constexpr char kInfoDescription[] =
    "Prints the log of the query, then the firmware, the device ID and the\n"
    "partitions the device offers with their tags.\n"
    "\n";

const std::string kInfoExamples =
    "Examples:\n"
    "  vid-arer-cli info -p COM5\n"
    "  vid-arer-cli info -p " + std::string(kExampleDevicePath) + " --lang CHS\n"
    "  vid-arer-cli info -p COM5 -b 921600 --json";

constexpr char kResultFooter[] =
    "The result line (--json) carries ok, exit, and as far as they are known:\n"
    "step and error (where and how it failed), reason (the likely cause),\n"
    "protocol, baud, running_mode, device_id, partitions, partition, image_size,\n"
    "checksum, bytes_sent, packets, elapsed_ms. Without --json, a download and\n"
    "-q print a summary line of the same on stderr.\n";

const std::string kDownloadExamples =
    "Several -p download to several ports at once, one worker each; each output\n"
    "line carries its port ([COM5] ... or \"port\":\"COM5\"). The exit status is the\n"
    "worst of the ports'.\n"
    "\n"
    "Examples:\n"
    "  vid-arer-cli download -p COM5 firmware.bin\n"
    "  vid-arer-cli download -p " + std::string(kExampleDevicePath) +
    " --partition App1 firmware.ufw\n"
    "  vid-arer-cli download -p COM5 -p COM6 -p COM7 --json firmware.bin\n"
    "  vid-arer-cli download -p COM5 --protocol pull firmware.bin\n"
    "  vid-arer-cli download -p COM5 --protocol push -b 115200 firmware.bin\n"
    "\n"
    "Ctrl-C stops the transfers before their next packet, releases the ports and\n"
    "exits with 130; a second Ctrl-C ends the program at once.";

constexpr char kReportHelp[] =
    "append one record per device and attempt to\nFILE, on the disk as each ends";
constexpr char kReportFormatHelp[] = "json (one object per line, default) or csv";
constexpr char kRetriesHelp[] =
    "try a device again from the start, up to N\ntimes, after a failed conversation or a lost\n"
    "port (never after a refusal or bad input)";
constexpr char kVerifyHelp[] =
    "after the download, query the device: the same\ndevice ID, in its boot loader or the partition\n"
    "written (command protocol only)";

const std::string kStationFooter =
    "Watches the ports (" + std::string(kStationWatchedPorts) +
    ") and flashes every device that appears, once per plug-in, each\n"
    "on a worker of its own; ports there before the start are left alone. A table\n"
    "of the ports and their states stays on stderr when it is a terminal (else one\n"
    "line per change); stdout gets one line per attempt, with --json the report's\n"
    "record. A port that goes away during a download is recorded as port-lost.\n"
    "\n"
    "Ctrl-C stops: running downloads stop at their next packet and are recorded,\n"
    "and the exit status is 130. --once N ends after N devices with the worst of\n"
    "their exit statuses.\n"
    "\n"
    "Examples:\n"
    "  vid-arer-cli station --report line3.jsonl firmware.bin\n"
    "  vid-arer-cli station --verify --retries 1 --report line3.jsonl firmware.bin\n"
    "  vid-arer-cli station --protocol push -b 115200 --retries 2 firmware.bin\n"
    "  vid-arer-cli station --once 3 --report run.csv --report-format csv fw.bin";

std::string Padded(std::string text, std::size_t width, bool right = false) {
  const std::string pad(text.size() < width ? width - text.size() : 0, ' ');
  return right ? pad + text : text + pad;
}

// The download help's protocol table, one row per protocol of the table.
std::string ProtocolsHelp() {
  std::string out = "Protocols (default baud rate):\n";
  for (const ProtocolInfo& protocol : kProtocols) {
    out += "  " + Padded(std::string(protocol.name), 8) + " " +
           Padded(std::to_string(protocol.defaultBaud), 6, true) + "  " +
           std::string(protocol.help) + "\n";
  }
  return out;
}

std::string DownloadBaudHelp() {
  std::string defaults;
  for (const ProtocolInfo& protocol : kProtocols) {
    defaults += (defaults.empty() ? "" : ", ") + std::string(protocol.name) + " " +
                std::to_string(protocol.defaultBaud);
  }
  return "baud rate, 1 to " + std::to_string(kMaxBaud) + "\n(default " + defaults +
         ");\npull: the rate of the command that starts\nthe loader, which then runs at 9600";
}

constexpr char kCommandNotes[] =
    "\n"
    "command resets the device into its boot loader unless it runs there; the\n"
    "partition is the first one the device offers unless --partition names another.\n"
    "\n";

// What a run that ends before any port is tried prints last: the error on stderr and, with --json,
// the result line.
int UsageError(bool json, const std::string& step, const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  if (json) {
    JsonObject object;
    object.Add("event", "result");
    RunEnd end;
    end.exit = kExitUsage;
    end.step = step;
    end.error = message;
    AddResultMembers(object, end);
    const std::string line = object.Text() + "\n";
    WriteAll(STDOUT_FILENO, line);
  }
  return kExitUsage;
}

bool Is(const char* argument, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::strcmp(argument, name) == 0) return true;
  }
  return false;
}

// Parses argv into options; returns an exit status when the program ends here (help, version,
// usage error).
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  // The output form is known before the parse so that a usage error ends in the form asked for.
  bool json = false;
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) json = true;
  }
  // The main program takes no option with a value: its first other argument names the command.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      if (Is(argv[i], {"-h", "--help", "--version", "--json"})) continue;
      return UsageError(
          json, "options",
          std::string("unknown option '") + argv[i] + "' (a command's options follow the command)");
    }
    if (!Is(argv[i], {"ports", "info", "download", "station", "help"})) {
      return UsageError(json, "options",
                        std::string("unknown command '") + argv[i] +
                            "' (the commands are ports, info, download, station and help)");
    }
    break;
  }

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
  ports->footer(
      "A USB adapter's description starts with its vendor and product id\n"
      "(USB 0403:6001 ...) and ends with its serial (--json: usb_vendor,\n"
      "usb_product, usb_serial); -p usb:0403:6001[:SERIAL] picks it by these." +
      std::string(kPortsAccessHelp) +
      "\n"
      "\n"
      "Examples:\n  vid-arer-cli ports\n  vid-arer-cli ports --json");

  std::string infoPort;
  std::string baud;
  std::string partition;
  std::string protocol = "command";
  const auto languages = CLI::IsMember({"ENG", "CHS"}, CLI::ignore_case);

  CLI::App* info = app.add_subcommand("info", "ask the device for its firmware, ID and partitions");
  info->set_help_flag("-h,--help", "print this help and exit");
  CLI::Option* infoPortOption =
      info->add_option("-p,--port", infoPort, kPortHelp)->type_name("PORT");
  CLI::Option* infoBaud =
      info->add_option("-b,--baud", baud,
                       "baud rate, 1 to " + std::to_string(kMaxBaud) + "\n(default " +
                           std::to_string(kCommandBaudRate) + ")")
          ->type_name("BAUD");
  info->add_option("--lang", options.lang, kLangHelp)->transform(languages)->type_name("LANG");
  info->add_flag("--json", options.json, kJsonHelp);
  info->add_flag("-q,--quiet", options.quiet, kQuietHelp);
  info->add_flag("-v,--verbose", options.verbose, kVerboseHelp);
  info->footer(std::string(kInfoDescription) + kResultFooter + "\n" + kInfoExamples);

  CLI::App* download =
      app.add_subcommand("download", "download a firmware image to one or more ports");
  download->set_help_flag("-h,--help", "print this help and exit");
  download
      ->add_option("-p,--port", options.ports,
                   std::string(kPortHelp) + ";\nrepeat for several ports at once")
      ->allow_extra_args(false)
      ->type_name("PORT");
  CLI::Option* downloadBaud =
      download->add_option("-b,--baud", baud, DownloadBaudHelp())->type_name("BAUD");
  std::vector<std::string> protocolNames;
  for (const ProtocolInfo& row : kProtocols) protocolNames.emplace_back(row.name);
  download
      ->add_option("--protocol", protocol,
                   "download protocol (default " + std::string(kProtocols[0].name) + ")")
      ->transform(CLI::IsMember(protocolNames, CLI::ignore_case))
      ->type_name("PROTOCOL");
  CLI::Option* partitionOption =
      download
          ->add_option("--partition", partition,
                       "App0, App1 or a tag from 1 to 0xFFFFFFFF\n(protocols that query first)")
          ->type_name("PARTITION");
  download->add_option("--lang", options.lang, kLangHelp)->transform(languages)->type_name("LANG");
  download->add_flag("--json", options.json, kJsonHelp);
  download->add_flag("-q,--quiet", options.quiet, kQuietHelp);
  download->add_flag("-v,--verbose", options.verbose, kVerboseHelp);
  std::string reportFormat = "json";
  // The options a production line runs with, for download and station alike.
  const auto addLineOptions = [&](CLI::App* command) {
    command->add_option("--report", options.report, kReportHelp)->type_name("FILE");
    command->add_option("--report-format", reportFormat, kReportFormatHelp)
        ->check(CLI::IsMember({"json", "csv"}))
        ->type_name("FORMAT");
    command->add_option("--retries", options.retries, kRetriesHelp)
        ->check(CLI::Range(0, 100))
        ->type_name("N");
    command->add_flag("--verify", options.verify, kVerifyHelp);
  };
  addLineOptions(download);
  download->add_option("FILE", options.file, "the firmware image, sent as it is")
      ->required()
      ->type_name("");
  download->footer(ProtocolsHelp() + kCommandNotes + kResultFooter + "\n" + kDownloadExamples);

  CLI::App* station = app.add_subcommand(
      "station", "flash each new device on a port, with a record");
  station->set_help_flag("-h,--help", "print this help and exit");
  CLI::Option* stationBaud =
      station->add_option("-b,--baud", baud, DownloadBaudHelp())->type_name("BAUD");
  station
      ->add_option("--protocol", protocol,
                   "download protocol (default " + std::string(kProtocols[0].name) + ")")
      ->transform(CLI::IsMember(protocolNames, CLI::ignore_case))
      ->type_name("PROTOCOL");
  CLI::Option* stationPartition =
      station
          ->add_option("--partition", partition,
                       "App0, App1 or a tag from 1 to 0xFFFFFFFF\n(protocols that query first)")
          ->type_name("PARTITION");
  station->add_option("--once", options.once, "end after N devices")
      ->check(CLI::Range(1, 1000000))
      ->type_name("N");
  addLineOptions(station);
  station->add_option("--lang", options.lang, kLangHelp)->transform(languages)->type_name("LANG");
  station->add_flag("--json", options.json, "stdout: each attempt's record as a JSON line");
  station->add_option("FILE", options.file, "the firmware image, sent as it is")
      ->required()
      ->type_name("");
  station->footer(ProtocolsHelp() + "\n" + kStationFooter);

  CLI::App* help = app.add_subcommand("help", "print the help of the program or of a command");
  help->set_help_flag("-h,--help", "print this help and exit");
  std::string helpTopic;
  help->add_option("COMMAND", helpTopic, "ports, info or download")->type_name("");
  bool helpJson = false;  // taken so that an unknown COMMAND with --json ends in a result line
  help->add_flag("--json", helpJson)->group("");
  help->footer("Examples:\n  vid-arer-cli help\n  vid-arer-cli help download");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageError(json, "options", e.what());
  }

  if (help->parsed()) {
    if (helpTopic.empty()) {
      // Not app.help(): with a subcommand parsed it gives that subcommand's help.
      const std::string text =
          app.get_formatter()->make_help(&app, "vid-arer-cli", CLI::AppFormatMode::Normal);
      std::fputs(text.c_str(), stdout);
      return kExitOk;
    }
    if (!Is(helpTopic.c_str(), {"ports", "info", "download", "station", "help"})) {
      return UsageError(json, "options",
                        "unknown command '" + helpTopic +
                            "' (the commands are ports, info, download, station and help)");
    }
    std::fputs(app.get_subcommand(helpTopic)->help("vid-arer-cli").c_str(), stdout);
    return kExitOk;
  }
  if (ports->parsed()) {
    options.command = Command::kPorts;
    return std::nullopt;
  }

  options.command = info->parsed()      ? Command::kInfo
                    : station->parsed() ? Command::kStation
                                        : Command::kDownload;
  if (options.quiet && options.verbose) {
    return UsageError(options.json, "options", "-q and -v exclude each other");
  }
  if (options.command == Command::kInfo) {
    options.protocol = nullptr;
    if (infoPortOption->count() > 0) options.ports = {infoPort};
  } else {
    options.protocol = FindProtocol(protocol);
  }
  if (infoBaud->count() > 0 || downloadBaud->count() > 0 || stationBaud->count() > 0) {
    const std::optional<std::uint32_t> rate = ParseBaud(baud);
    if (!rate) {
      return UsageError(
          options.json, "options",
          "-b " + baud + ": expected a baud rate from 1 to " + std::to_string(kMaxBaud));
    }
    options.baud = std::to_string(*rate);
  }
  if (partitionOption->count() > 0 || stationPartition->count() > 0) {
    if (!options.protocol->queryFirst) {
      return UsageError(options.json, "options",
                        "--partition applies to the protocols that query first (" +
                            std::string(kProtocols[0].name) + ")");
    }
    options.partition = ParsePartition(partition);
    if (!options.partition) {
      return UsageError(
          options.json, "options",
          "--partition " + partition + ": expected App0, App1 or a tag from 1 to 0xFFFFFFFF");
    }
  }
  options.reportFormat = reportFormat == "csv" ? ReportFormat::kCsv : ReportFormat::kJsonLines;
  if (options.verify && !CanVerify(*options.protocol)) {
    return UsageError(options.json, "options",
                      "--verify: the " + std::string(options.protocol->name) +
                          " protocol leaves nothing to ask the device afterwards (only command "
                          "can be verified)");
  }
  if (options.command == Command::kStation) return std::nullopt;
  if (options.ports.empty()) {
    const char* variable = std::getenv(kPortVariable);
    std::string why;
    const std::optional<std::string> port =
        DefaultPort(variable != nullptr ? variable : "", EnumerateSerialPorts(), why);
    if (!port) return UsageError(options.json, "options", why);
    options.ports = {*port};
  }
  for (const std::string& port : options.ports) {
    if (IsUsbArgument(port) && !ParseUsbArgument(port)) {
      return UsageError(options.json, "options", PickUsbPort(port, {}).error);
    }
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

// One port's worker: its own device handle, shared state, context and event sink.
class PortJob : public IThreadFuncInterface {
 public:
  // image: the run's one image (null for the query); report: where each attempt is recorded.
  PortJob(Console& console, const Options& options, std::string label, PortTarget target,
          std::string devicePath, std::shared_ptr<const FirmwareImage> image, ReportWriter* report)
      : options_(options),
        target_(std::move(target)),
        devicePath_(std::move(devicePath)),
        image_(std::move(image)),
        report_(report),
        events_(console, options.json, options.quiet, label),
        device_(CreateDevice(console, options, label)) {
    context_.device = device_;
    context_.state = &state_;
    context_.snapshot.ports = {target_.item};
    context_.snapshot.selectedPort = 0;
    if (options.baud) context_.snapshot.baudrate = Widen(*options.baud);
    context_.image = image_;
    state_.filePath.Set(Widen(options.file));
  }
  ~PortJob() override { Tesk_Interface_RadarDevice_Serial_Destroy(device_); }

  int ThreadFunc(std::uint64_t) override {
    JobPlan plan;
    plan.protocol = options_.protocol;
    plan.partition = options_.partition;
    plan.afterQuery = [this](const OperationReport&) {
      if (options_.json) return;
      for (const std::string& line : events_.TargetSummary(state_.partitionTag)) {
        events_.PrintLines(line);
      }
    };
    const bool infoOnly = options_.protocol == nullptr;
    JobResult job;
    std::string verify;
    int attempt = 1;
    for (;; ++attempt) {
      const auto startedAt = std::chrono::system_clock::now();
      const auto startedSteady = std::chrono::steady_clock::now();
      job = RunDownloadJob(plan, context_, events_);
      status_ = ExitStatusOf(job.outcome);
      if (infoOnly) break;
      AttemptEnd end = EndOfJob(job, false);
      verify.clear();
      if (options_.verify && job.outcome == OperationOutcome::kSucceeded) {
        const VerifyOutcome check = VerifyDownload(job, *options_.protocol, context_, events_);
        verify = check.text;
        if (!check.passed) {
          end = AttemptEnd::kVerifyFailed;
          status_ = kExitDeviceFailed;
          events_.Error("verify " + verify);
        }
      }
      Record(job, end, attempt, startedAt, startedSteady, verify);
      if (!ShouldRetry(end, attempt, options_.retries) || state_.stopRequest != 0) break;
      events_.Error("attempt " + std::to_string(attempt) + " " + AttemptEndName(end) +
                    ": trying again from the start (attempt " + std::to_string(attempt + 1) +
                    " of " + std::to_string(options_.retries + 1) + ")");
      // A moment for the device to settle before the fresh start; the stop request cuts it short.
      for (int i = 0; i < 50 && state_.stopRequest == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      state_.bootLoader = 0;
      state_.partitionTag = 0;
    }
    if (infoOnly && !options_.json &&
        (job.outcome == OperationOutcome::kSucceeded || job.outcome == OperationOutcome::kFailed)) {
      for (const std::string& line : events_.Summary()) events_.PrintLines(line);
    }
    // The query cannot be stopped half-way, but a stop asked for while it ran is still a stop; a
    // download that sent its whole image before it saw the request is done all the same.
    if (infoOnly && status_ == kExitOk && state_.stopRequest != 0) status_ = kExitInterrupted;

    RunEnd end;
    end.exit = status_;
    end.job = &job;
    end.protocol = options_.protocol;
    end.verify = verify;
    end.attempt = attempt;
    if (!verify.empty() && status_ == kExitDeviceFailed && job.outcome == OperationOutcome::kSucceeded) {
      end.step = "verify";
      end.error = "verify " + verify;
    }
    if (job.outcome == OperationOutcome::kPortOpenFailed) {
      end.reason = PortOpenAdvice(Tesk_Interface_RadarDevice_GetLastError(device_),
                                  Tesk_Interface_RadarDevice_GetLastErrorText(device_),
                                  PortDevicePath(static_cast<int>(target_.item.tag)));
      if (!end.reason.empty()) events_.Error(end.reason);
    } else {
      end.reason = FailureHint(job, target_.argument);
      if (!end.reason.empty()) events_.Hint(end.reason);
    }
    if (status_ == kExitInterrupted) {
      end.error = infoOnly ? "interrupted"
                           : "interrupted: the download stopped before the image was sent whole";
      events_.Error(end.error);
    }
    events_.Result(end, !infoOnly || options_.quiet);
    return 0;
  }

  OperationState& state() { return state_; }
  int status() const { return status_; }

 private:
  void Record(const JobResult& job, AttemptEnd end, int attempt,
              std::chrono::system_clock::time_point startedAt,
              std::chrono::steady_clock::time_point startedSteady, const std::string& verify) {
    if (report_ == nullptr) return;
    ReportRecord record =
        RecordOfJob(job, *options_.protocol, *image_,
                    options_.baud ? std::stoi(*options_.baud) : 0, target_.argument);
    record.started = startedAt;
    record.host = HostName();
    record.port = target_.argument;
    if (!devicePath_.empty()) {
      record.device = devicePath_;
      record.usbSerial = UsbSerialOfPort(devicePath_);
    }
    record.attempt = attempt;
    record.outcome = AttemptEndName(end);
    record.exitCode = end == AttemptEnd::kVerifyFailed ? kExitDeviceFailed : ExitStatusOf(job.outcome);
    record.durationSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedSteady).count();
    if (!verify.empty()) record.verify = verify;
    std::string error;
    if (!report_->Append(record, &error)) {
      events_.Error("the report lost a record: " + error);
      status_ = std::max(status_, kExitDeviceFailed);
    }
  }

  const Options& options_;
  PortTarget target_;
  std::string devicePath_;
  std::shared_ptr<const FirmwareImage> image_;
  ReportWriter* report_;
  CliEvents events_;
  TESK_DEVICE_HANDLE device_;
  OperationState state_;
  OperationContext context_;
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

// The report, opened before any port is: a file that cannot be written ends the run at once.
bool OpenReport(const Options& options, std::unique_ptr<ReportWriter>& report, int& status) {
  if (options.report.empty()) return true;
  std::string error;
  report = ReportWriter::Open(options.report, options.reportFormat, &error);
  if (report == nullptr) status = UsageError(options.json, "options", "--report " + error);
  return report != nullptr;
}

// The device path a port argument opens, from the run's one listing (a path not listed is its own).
std::string DevicePathOf(const PortTarget& target, const std::vector<SerialPortInfo>& listing) {
  for (const SerialPortInfo& port : listing) {
    if (static_cast<std::uintptr_t>(port.number) == target.item.tag) return port.devicePath;
  }
  return target.argument.rfind('/', 0) == 0 ? target.argument : "";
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

int RunStation(const Options& options) {
  int status = kExitUsage;
  StationCommand command;
  command.image = LoadImage(options, status);
  if (command.image == nullptr) return status;
  std::unique_ptr<ReportWriter> report;
  if (!OpenReport(options, report, status)) return status;
  command.protocol = options.protocol;
  command.baud = options.baud;
  command.partition = options.partition;
  command.report = report.get();
  command.once = options.once;
  command.retries = options.retries;
  command.verify = options.verify;
  command.json = options.json;
  return RunStationCommand(command);
}

int RunPorts(const Options& options) {
  std::shared_ptr<const FirmwareImage> image;
  std::unique_ptr<ReportWriter> report;
  if (options.command == Command::kDownload) {
    int status = kExitUsage;
    image = LoadImage(options, status);
    if (image == nullptr || !OpenReport(options, report, status)) return status;
  }
  const std::vector<SerialPortInfo> listing = EnumerateSerialPorts();

  const bool several = options.ports.size() > 1;
  Console console(STDOUT_FILENO, STDERR_FILENO, !options.quiet && IsTerminal(STDERR_FILENO));
  StopSignals signals(
      [&console] { console.Err("stopping at the next packet (Ctrl-C again to quit at once)"); });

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
    jobs.push_back(std::make_unique<PortJob>(console, options, label, *target,
                                             DevicePathOf(*target, listing), image, report.get()));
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

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  Options options;
  parsed.exit = ParseOptions(argc, argv, options);
  if (parsed.exit) return parsed;
  switch (options.command) {
    case Command::kPorts: parsed.command = "ports"; break;
    case Command::kInfo: parsed.command = "info"; break;
    case Command::kDownload: parsed.command = "download"; break;
    case Command::kStation: parsed.command = "station"; break;
  }
  parsed.ports = options.ports;
  if (options.baud) parsed.baud = std::strtoull(options.baud->c_str(), nullptr, 10);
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
                                       std::string& why) {
  if (!variable.empty()) return variable;
  if (present.size() == 1) return present.front().name;
  why = present.empty()
            ? "no port given (-p PORT or " + std::string(kPortVariable) + ") and none present"
            : "no port given (-p PORT or " + std::string(kPortVariable) + ") and " +
                  std::to_string(present.size()) + " present; 'vid-arer-cli ports' lists them";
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
  Options options;
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
  if (options.command == Command::kPorts) return ListPorts(options.json);
  SetLanguage(options.lang);
  if (options.command == Command::kStation) return RunStation(options);
  return RunPorts(options);
}

}  // namespace vid::cli
