// The commands and options of vid-arer-cli, their help texts, and the parse that checks them.
#include "cli/cli_options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

#include "cli/attempt.h"
#include "cli/cli.h"
#include "cli/console.h"
#include "cli/help_os.h"
#include "cli/job_result.h"
#include "cli/json_line.h"
#include "cli/station_http.h"
#include "platform/common_utility.h"
#include "platform/text.h"

namespace vid::cli {
namespace {

// Shown under errors found before a command is known. Once one is named, UsageOf gives that
// command's own synopsis instead.
constexpr char kMainUsage[] =
    "usage: vid-arer-cli COMMAND [OPTIONS] (or --help, --version)\n"
    "Run 'vid-arer-cli help' for the commands.";

// The buffer starts zeroed, so the version reads as empty text if the call writes nothing into it.
std::string VersionText() {
  char16_t version[32] = {};
  GetFileVersionW(u"vid-arer-cli", version, 32);
  return Narrow(version);
}

// Help texts are wrapped by hand: the option column is kHelpColumn wide and a line stays within 80.
constexpr std::size_t kHelpColumn = 26;

// Becomes the top of the main help; ParseOptions appends one synopsis per command to it once all
// their options are defined.
constexpr char kMainDescription[] = "Firmware download to the radar device over a serial port.\n";

// The command of that name, nullptr when the program has none.
const CLI::App* CommandNamed(const CLI::App& app, const std::string& name) {
  // The empty filter asks CLI11 for every defined subcommand, in order of definition.
  // get_subcommands() without an argument would give only those already parsed, and this search
  // also runs before the parse.
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->get_name() == name) return command;
  }
  return nullptr;
}

// The commands as they are defined, in order: "ports, info, download, station or help".
std::string CommandList(const CLI::App& app) {
  // The text follows the definitions, so a new command shows up in the help and in the error
  // messages without an edit here.
  std::string out;
  const std::vector<const CLI::App*> commands = app.get_subcommands({});
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The first name gets no separator, the last gets " or ", the others a comma. With the six
    // commands defined below this gives "ports, info, download, station, records or help". Testing
    // i == 0 first keeps a lone command free of " or ".
    out += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i]->get_name();
  }
  return out;
}

// An option's value as a synopsis shows it: its choices ("json|csv") or its placeholder ("N").
std::string SynopsisValue(const CLI::Option& option) {
  // CLI11 joins the type name and the descriptions of the validators with colons.
  // "FORMAT:{json,csv}" comes out as "json|csv". "N:" followed by a range description has no
  // braces, so only "N" is kept. A flag has an empty type name, which Synopsis uses to tell it
  // from an option with a value.
  const std::string type = option.get_type_name();
  const std::size_t colon = type.find(':');
  if (colon == std::string::npos) return type;
  const std::string rest = type.substr(colon + 1);
  // The size test leaves out an empty "{}", which falls back to the placeholder.
  if (rest.size() > 2 && rest.front() == '{' && rest.back() == '}') {
    std::string choices = rest.substr(1, rest.size() - 2);
    std::replace(choices.begin(), choices.end(), ',', '|');
    return choices;
  }
  return type.substr(0, colon);
}

// A command's synopsis, from its options as they are defined: "vid-arer-cli info [-p PORT] ...",
// wrapped within 80 columns after lead.
std::string Synopsis(const CLI::App& command, const std::string& lead) {
  std::vector<std::string> words;
  for (const CLI::Option* option : command.get_options()) {
    // Skips the help flag and options whose group is empty. The empty group is how CLI11 hides an
    // option, as is done for --json of the help command.
    if (option == command.get_help_ptr() || option->get_group().empty()) continue;
    if (option->get_positional()) {
      const std::string name = option->get_name();
      // A required positional stands bare (FILE), an optional one in brackets ([COMMAND]).
      words.push_back(option->get_required() ? name : "[" + name + "]");
      continue;
    }
    // The short name wins when there is one, so the synopsis shows -p and not --port.
    std::string word = "[" + (!option->get_snames().empty() ? "-" + option->get_snames().front()
                                                            : "--" + option->get_lnames().front());
    if (const std::string value = SynopsisValue(*option); !value.empty()) {  // not a flag
      word += " " + value;
      // An option that collects several values, as -p of download does, is shown as repeatable.
      if (option->get_expected_max() > 1) word += " ...";
    }
    words.push_back(word + "]");
  }
  std::string text = lead + "vid-arer-cli " + command.get_name();
  // 13 is the length of "vid-arer-cli " with its space, so continuation lines begin under the
  // command's name: 20 spaces after the lead "usage: ", 15 after the two-space lead of the main
  // help.
  const std::string indent(lead.size() + 13, ' ');
  std::size_t lineStart = 0;
  for (const std::string& word : words) {
    // The sum is the current line, one space and the next word. With 70 columns used, a word of 9
    // makes exactly 80 and stays, one of 10 wraps. A word is a whole bracketed option, so an
    // option is never parted from its value, and a word too long for any line is still written
    // whole.
    if (text.size() - lineStart + 1 + word.size() > 80) {
      text += "\n" + indent;
      // Marks the first column of the new line, after the line break, so the indent counts towards
      // the 80 columns.
      lineStart = text.size() - indent.size();
      text += word;
    } else {
      text += " " + word;
    }
  }
  return text;
}

// What an error of a command's options ends with: its usage and where to read more.
std::string UsageOf(const CLI::App& command) {
  return Synopsis(command, "usage: ") + "\nRun 'vid-arer-cli help " + command.get_name() +
         "' for its options and examples.";
}

// Help that names a device path or another thing of one OS takes it from help_os.h.
const std::string kMainFooter =
    "PORT is COM<n> as 'vid-arer-cli ports' lists it, a device path such as\n" +
    std::string(kExampleDevicePath) +
    ", or usb:VID:PID[:SERIAL], the USB adapter with that vendor and\n"
    "product id (hex) and serial. Without -p the port is $VID_ARER_PORT, or else\n"
    "the only port there is that this user may open, named first on stderr. The\n"
    "log goes to stdout, errors and hints to stderr, and a progress line\n"
    "(percentage, speed, time left) to stderr when it is a terminal. --json prints\n"
    "one JSON object per line on stdout instead (the events log, text, progress,\n"
    "note and partitions), always ending with {\"event\":\"result\",...}; -q shows\n"
    "only that result, and every error on stderr. -v adds every block of bytes\n"
    "sent and received to stderr, in hex with the time since the start. --dtr and\n"
    "--rts (info, download, station) set the modem lines: on, off or keep, for\n"
    "boards that reset when DTR or RTS changes.\n"
    "\n"
    "Exit status: 0 success, 1 the conversation with the device failed, 2 usage or\n"
    "input error, 3 no such port or it does not open, 130 interrupted.\n"
    "Run 'vid-arer-cli help <command>' for a command's options and examples.";

// Ends without a line break or full stop because download appends ";" and a line of its own to it.
// Like the other option texts it is broken by hand to fit the 54 columns right of the option
// column (80 less 26).
const std::string kPortHelp =
    "COM<n> as 'vid-arer-cli ports' lists it, a\n"
    "device path such as " + std::string(kExampleDevicePath) + ", or\n"
    "usb:VID:PID[:SERIAL] (default:\n"
    "$VID_ARER_PORT, else the only port there is)";
// The default is only stated here. Without --lang, options.lang keeps the value it came in with.
constexpr char kLangHelp[] = "language of the device messages (default ENG)";
// The default named here has to match the initial value of dtr in ParseOptions.
constexpr char kDtrHelp[] =
    "DTR: on (raised while open, the default), off\n"
    "(held low) or keep (left as it is, also at the\n"
    "close and reopen); boards that reset on DTR";
constexpr char kRtsHelp[] = "RTS: on, off or keep, as --dtr";
constexpr char kJsonHelp[] = "one JSON object per line on stdout per event";
constexpr char kQuietHelp[] = "no log, no events, no progress: only the\nresult, errors and hints";
constexpr char kVerboseHelp[] =
    "trace on stderr every block of bytes sent\nand received: ms since the start, sent or\n"
    "recv, the bytes in hex";

// Ends with a blank line because kResultFooter follows directly in the info footer.
constexpr char kInfoDescription[] =
    "Prints the log of the query, then the firmware, the device ID and the\n"
    "partitions the device offers with their tags.\n"
    "\n";

const std::string kInfoExamples =
    "Examples:\n"
    "  vid-arer-cli info -p COM5\n"
    "  vid-arer-cli info -p " + std::string(kExampleDevicePath) + " --lang CHS\n"
    "  vid-arer-cli info -p COM5 -b 921600 --json";

// Ends with one line break. The footers that use it add a second, which makes the blank line
// before their examples.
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
    "exits with 130; a second Ctrl-C ends the program at once (with --json after\n"
    "a result line for each port still running).";

#ifdef _WIN32
constexpr char kReportHelp[] =
    "append one record per device and attempt to\nthe report FILE, on the disk as each ends\n"
    "(this Windows build keeps files only: no\nsqlite: or postgresql:// records)";
#else
constexpr char kReportHelp[] =
    "append one record per device and attempt to\nTARGET as each ends: a report FILE,\n"
    "sqlite:PATH or a postgresql:// URL (a\nrecord the database cannot take waits in\n"
    "the spool and is sent when it is back)";
#endif
// The default by name is worked out at the end of ParseOptions, which looks at whether the option
// was given and not at its value.
constexpr char kReportFormatHelp[] =
    "json (one object per line) or csv; default:\nfrom FILE's name (.csv, else json)";
constexpr char kStationHelp[] =
    "the station's name in database records\n(default: the host name)";
constexpr char kRetriesHelp[] =
    "try a device again from the start, up to N\ntimes, after a failed conversation or a lost\n"
    "port (never after a refusal or bad input)";
// The restriction in the last line is enforced at the end of ParseOptions through CanVerify.
constexpr char kVerifyHelp[] =
    "after the download, query the device: the same\ndevice ID, in its boot loader or the partition\n"
    "written (command protocol only)";

// One string made of adjacent literals, with parts dropped by the preprocessor on Windows. Each
// optional paragraph brings its own leading "\n", and the last example starts with one because the
// line before it has none, so the text joins up with or without them.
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
#ifndef _WIN32
    "\n"
    "--http 8080 serves a live view at http://127.0.0.1:8080/: every port's state,\n"
    "progress, device ID and last outcome, and today's counts per image, updated\n"
    "as they change (/api/station gives the same as JSON, /events as server-sent\n"
    "events). Another address, such as 0.0.0.0:8080, needs --http-token-file:\n"
    "then every request must carry 'Authorization: Bearer TOKEN'.\n"
#endif
#ifndef _WIN32
    "\n"
    "With a database as --report, a record it cannot take goes to the spool\n"
    "($XDG_STATE_HOME/vid-arer/spool.sqlite) and is sent, in order and once, as\n"
    "soon as the database answers again; the footer shows what waits.\n"
#endif
    "\n"
    "Examples:\n"
    "  vid-arer-cli station --report line3.jsonl firmware.bin\n"
#ifndef _WIN32
    "  vid-arer-cli station --report sqlite:line3.sqlite firmware.bin\n"
    "  vid-arer-cli station --station line3-a --report postgresql://line@db/flash fw.bin\n"
#endif
    "  vid-arer-cli station --verify --retries 1 --report line3.jsonl firmware.bin\n"
    "  vid-arer-cli station --protocol push -b 115200 --retries 2 firmware.bin\n"
    "  vid-arer-cli station --once 3 --report run.csv --report-format csv fw.bin"
#ifndef _WIN32
    "\n  vid-arer-cli station --http 8080 --report line3.jsonl firmware.bin"
#endif
    ;

// Pads with spaces on the right, or on the left when right is set: "9600" to width 6 gives "
// 9600". Longer text is returned uncut. The size is compared first because the unsigned
// subtraction would wrap round for such text.
std::string Padded(std::string text, std::size_t width, bool right = false) {
  const std::string pad(text.size() < width ? width - text.size() : 0, ' ');
  return right ? pad + text : text + pad;
}

// The download help's protocol table, one row per protocol of the table.
std::string ProtocolsHelp() {
  std::string out = "Protocols (default baud rate):\n";
  for (const ProtocolInfo& protocol : kProtocols) {
    // A name of more than 8 characters or a rate of more than 6 digits is not cut but pushes the
    // rest of its row out of line.
    out += "  " + Padded(std::string(protocol.name), 8) + " " +
           Padded(std::to_string(protocol.defaultBaud), 6, true) + "  " +
           std::string(protocol.help) + "\n";
  }
  return out;
}

// Serves both download and station. The defaults are read from kProtocols, so they agree with the
// table ProtocolsHelp prints, but the remark on pull is fixed text and has to be kept in step by
// hand.
std::string DownloadBaudHelp() {
  std::string defaults;
  for (const ProtocolInfo& protocol : kProtocols) {
    defaults += (defaults.empty() ? "" : ", ") + std::string(protocol.name) + " " +
                std::to_string(protocol.defaultBaud);
  }
  return "baud rate, 1 to " + std::to_string(kMaxBaud) + "\n(default " + defaults +
         ");\npull: the rate of the command that starts\nthe loader, which then runs at 9600";
}

// Opens with a line break to leave a blank line after the protocol table, whose last row already
// ends its line, and closes with a blank line before kResultFooter.
constexpr char kCommandNotes[] =
    "\n"
    "command resets the device into its boot loader unless it runs there; the\n"
    "partition is the first one the device offers unless --partition names another.\n"
    "\n";

// A parse error of CLI11 in plain words: what was wrong, named as the user wrote it.
std::string PlainParseError(const CLI::ParseError& error, const std::string& commands) {
  // Everything below matches the English wording of CLI11's messages, so an update of the library
  // that rewords one sends it to the plain fallback at the end. The text is held in a named string
  // because the match results point into it.
  const std::string what = error.what();
  std::smatch m;
  // Has to come before the "(.+) is required" pattern, which would match this message too and
  // answer "A subcommand is missing".
  if (what == "A subcommand is required") return "a command is required: " + commands;
  // A second -p for info, for instance, turns "--port: At Most 1 required but received 2" into
  // "--port is given 2 times: it takes one".
  if (std::regex_match(what, m, std::regex(R"((.+): At Most (\d+) required but received (\d+))"))) {
    return m.str(1) + " is given " + m.str(3) + " times: it takes " +
           (m.str(2) == "1" ? std::string("one") : m.str(2));
  }
  // "--baud: 1 required BAUD missing" becomes "--baud needs a value (BAUD)". The brackets are left
  // out when the option has no type name.
  if (std::regex_match(what, m, std::regex(R"((.+): \d+ required (.*) missing)"))) {
    return m.str(1) + " needs a value" + (m.str(2).empty() ? "" : " (" + m.str(2) + ")");
  }
  if (std::regex_match(what, m, std::regex(R"((.+) is required)"))) return m.str(1) + " is missing";
  if (std::regex_match(what, m,
                       std::regex(R"(The following arguments? (?:was|were) not expected: (.*))"))) {
    // CLI11 lists them last first.
    std::vector<std::string> words;
    std::stringstream list(m.str(1));
    // Inserting at the front undoes the reversed order, so the user reads the words as they were
    // typed.
    for (std::string word; list >> word;) words.insert(words.begin(), word);
    std::string out;
    for (const std::string& word : words) {
      if (!out.empty()) out += "; ";
      // A lone "-" counts as an argument, not as an option, hence the size test.
      out += (word.size() > 1 && word[0] == '-' ? "unknown option '" : "unexpected argument '") +
             word + "'";
    }
    return out;
  }
  // "--once: Value 0 not in range 1 to 1000000" becomes "--once 0: expected a whole number from 1
  // to 1000000".
  if (std::regex_match(what, m, std::regex(R"((.+): Value (.*) not in range (.+) to (.+))"))) {
    return m.str(1) + " " + m.str(2) + ": expected a whole number from " + m.str(3) + " to " +
           m.str(4);
  }
  // "--report-format: xml not in {json,csv}" becomes "--report-format xml: expected one of json,
  // csv".
  if (std::regex_match(what, m, std::regex(R"((.+): (.*) not in \{(.*)\})"))) {
    std::string choices = m.str(3);
    // Each step moves past the two characters just written. Searching from the same place would
    // find the same comma again and never end.
    for (std::size_t at = 0; (at = choices.find(',', at)) != std::string::npos; at += 2) {
      choices.replace(at, 1, ", ");
    }
    return m.str(1) + " " + m.str(2) + ": expected one of " + choices;
  }
  std::string plain = what;
  // Only the first letter is lowered, so that the text reads on after "error: " while names
  // further in keep their case. The cast is needed because tolower is undefined for negative char
  // values.
  if (!plain.empty()) plain[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(plain[0])));
  return plain;
}

bool Is(const char* argument, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::strcmp(argument, name) == 0) return true;
  }
  return false;
}

}  // namespace

// Reports an input error and returns kExitUsage, so a caller can end with "return
// UsageError(...)". The message and the usage, if there is one, go to stderr in both output forms.
// With json set, stdout also gets a result object, so a script that waits for the final "result"
// event gets one even when no operation started.
int UsageError(bool json, const std::string& step, const std::string& message,
               const std::string& usage) {
  std::string text = "error: " + message + "\n";
  if (!usage.empty()) text += usage + "\n";
  WriteAll(STDERR_FILENO, text);
  if (json) {
    JsonObject object;
    // The same event name and members as CliEvents::Result uses, but without "port", since the
    // error belongs to the command line and not to one port.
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

// Returns the exit status when the program ends here (help, version or a usage error), and nullopt
// when options is filled in for options.command. The order matters: look for --json, define all
// commands, build the texts that list them, check the command word, parse, then check what CLI11
// cannot. CLI11 keeps references to the local variables bound below, so they have to outlive
// app.parse.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  // The output form is known before the parse so that a usage error ends in the form asked for.
  bool json = false;
  // Stops at "--", after which words are plain arguments: a firmware file called --json does not
  // switch the output form.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) json = true;
  }
  CLI::App app{"", "vid-arer-cli"};
  app.get_formatter()->column_width(kHelpColumn);
  app.set_version_flag("--version", "vid-arer-cli " + VersionText(),
                       "print the program's version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  // Exactly one command. With none, CLI11 raises the "A subcommand is required" error that
  // PlainParseError rewords.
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

  // A single string and not a list, so that CLI11 refuses a second -p for info. It is copied to
  // options.ports after the parse.
  std::string infoPort;
  // Shared by info, download and station, as are the modem lines; partition and protocol serve the
  // last two. Only one command can be parsed in a run, so they do not overwrite each other. Rate
  // and partition are kept as text so that ParseBaud and ParsePartition decide what is a valid
  // number, not CLI11's own conversion.
  std::string baud;
  std::string partition;
  // The help names the first row of kProtocols as the default, but this text is what takes effect,
  // so that row has to be "command" for the help to be true.
  std::string protocol = "command";
  // Used with transform, which replaces what was typed by the listed spelling: "chs" arrives as
  // "CHS". With check the value would stay as typed and later exact comparisons would miss it.
  const auto languages = CLI::IsMember({"ENG", "CHS"}, CLI::ignore_case);
  // DTR and RTS: boards wired for auto-reset restart when they change (docs/troubleshooting.md).
  std::string dtr = "on";
  std::string rts = "on";
  // option_text puts MODE in the option column of the help only. The synopsis is built from the
  // type name and so still shows on|off|keep.
  const auto addModemLineOptions = [&](CLI::App* command) {
    const auto modes = CLI::IsMember({"on", "off", "keep"}, CLI::ignore_case);
    command->add_option("--dtr", dtr, kDtrHelp)->transform(modes)->option_text("MODE");
    command->add_option("--rts", rts, kRtsHelp)->transform(modes)->option_text("MODE");
  };

  CLI::App* info = app.add_subcommand("info", "ask the device for its firmware, ID and partitions");
  info->set_help_flag("-h,--help", "print this help and exit");
  // The option pointers are kept because count() tells an option that was given from one left at
  // its default, which the value alone cannot.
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
  addModemLineOptions(info);
  info->footer(std::string(kInfoDescription) + kResultFooter + "\n" + kInfoExamples);

  CLI::App* download =
      app.add_subcommand("download", "download a firmware image to one or more ports");
  download->set_help_flag("-h,--help", "print this help and exit");
  // A list option in CLI11 goes on taking the words that follow it. allow_extra_args(false) limits
  // each -p to one value; without it "download -p COM5 firmware.bin" would take the file name for
  // a second port.
  download
      ->add_option("-p,--port", options.ports,
                   std::string(kPortHelp) + ";\nrepeat for several ports at once")
      ->allow_extra_args(false)
      ->type_name("PORT");
  CLI::Option* downloadBaud =
      download->add_option("-b,--baud", baud, DownloadBaudHelp())->type_name("BAUD");
  std::vector<std::string> protocolNames;
  // The accepted names come from the same table as the help, so a new row in kProtocols is offered
  // by download and station at once.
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
  // download and station each get a --report-format of their own bound to the same string. Both
  // are collected so that the check after the parse can tell whether either was given.
  std::vector<CLI::Option*> reportFormatOptions;
  // The options a production line runs with, for download and station alike.
  const auto addLineOptions = [&](CLI::App* command) {
    command->add_option("--report", options.report, kReportHelp)->type_name("TARGET");
    // Uses check without ignore_case, so unlike --protocol or --lang this option takes its values
    // in lower case only.
    reportFormatOptions.push_back(
        command->add_option("--report-format", reportFormat, kReportFormatHelp)
            ->check(CLI::IsMember({"json", "csv"}))
            ->type_name("FORMAT"));
    // Both ends are included: 0 and 100 pass, 101 is refused.
    command->add_option("--retries", options.retries, kRetriesHelp)
        ->check(CLI::Range(0, 100))
        ->type_name("N");
    command->add_flag("--verify", options.verify, kVerifyHelp);
    command->add_option("--station", options.station, kStationHelp)->type_name("NAME");
  };
  addLineOptions(download);
  addModemLineOptions(download);
  download->add_option("FILE", options.file, "the firmware image, sent as it is")
      ->required()
      ->type_name("");
  download->footer(ProtocolsHelp() + kCommandNotes + kResultFooter + "\n" + kDownloadExamples);

  // Has no -p, -q or -v: the ports are those it watches, so the checks of these options after the
  // parse concern info and download only.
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
#ifndef _WIN32
  // Exists only where the live view is built in. The check that reads it after the parse stands
  // under the same condition, and the two have to change together.
  CLI::Option* httpOption =
      station
          ->add_option("--http", options.http,
                       "serve a live view of the station at\nADDRESS, [HOST:]PORT (HOST default 127.0.0.1)")
          ->type_name("ADDRESS");
  station
      ->add_option("--http-token-file", options.httpTokenFile,
                   "the live view's bearer token, which every\nrequest must carry (needed for an "
                   "address\nother than loopback)")
      ->type_name("FILE");
#endif
  addModemLineOptions(station);
  station->add_option("FILE", options.file, "the firmware image, sent as it is")
      ->required()
      ->type_name("");
  station->footer(ProtocolsHelp() + "\n" + kStationFooter);

  CLI::App* records =
      app.add_subcommand("records", "list the recorded attempts, or sum them up per image");
  records->set_help_flag("-h,--help", "print this help and exit");
  // The filters land in these strings first and reach options.filter only after their checks, in
  // normal form where they have one.
  std::string since, image, deviceId, outcome, stationName;
  CLI::Option* sinceOption =
      records->add_option("--since", since, "attempts that started at TIME or later\n(UTC: 2026-12-31 or 2026-12-31T11:45)")
          ->type_name("TIME");
  CLI::Option* imageOption =
      records->add_option("--image", image, "attempts with the image of this SHA-256")
          ->type_name("SHA256");
  CLI::Option* stationOption =
      records->add_option("--station", stationName, "attempts of this station (a report file:\nits host)")
          ->type_name("NAME");
  CLI::Option* deviceOption =
      records->add_option("--device-id", deviceId, "attempts at this device ID (0x52414452)")
          ->type_name("ID");
  std::vector<std::string> outcomes;
  // The accepted words come from AttemptEndName, so they are the names the program itself gives
  // the outcomes. The help of --outcome and its error message spell the list out by hand and need
  // an edit when an outcome is added here.
  for (const AttemptEnd end : {AttemptEnd::kSucceeded, AttemptEnd::kConversationFailed,
                               AttemptEnd::kPortLost, AttemptEnd::kImageRefused,
                               AttemptEnd::kVerifyFailed, AttemptEnd::kInputError,
                               AttemptEnd::kInterrupted}) {
    outcomes.emplace_back(AttemptEndName(end));
  }
  CLI::Option* outcomeOption =
      records->add_option("--outcome", outcome, "attempts that ended so: ok, failed,\nport-lost, refused, verify-failed,\ninput-error or interrupted")
          ->type_name("OUTCOME");
  // Separate flags, so that giving both can be refused. options.json is set from recordsJson after
  // the parse.
  bool recordsJson = false, recordsCsv = false;
  records->add_flag("--json", recordsJson, "one JSON object per attempt (its record's\nfields, then station)");
  records->add_flag("--csv", recordsCsv, "CSV with a header row");
  records->add_flag("--summary", options.summary,
                    "one line per image and station: attempts,\ndevices, passed, failed, "
                    "first_pass_yield\nand the failures by reason");
  records
      ->add_option("SOURCE", options.source,
#ifdef _WIN32
                   "a report file (JSON lines or CSV)"
#else
                   "a report file (JSON lines or CSV),\nsqlite:PATH or a postgresql:// URL"
#endif
                   )
      ->required()
      ->type_name("");
  records->footer(
      "The attempts oldest first, as a table, JSON lines or CSV; a line a cut run\n"
      "left in a report file is passed over with a warning. --summary counts, per\n"
      "image and station, the attempts, the devices (by device ID; one per first\n"
      "attempt where none is known), those that passed and failed, the share of\n"
      "devices whose first attempt passed, and the failures by outcome and step.\n"
      "\n"
      "Examples:\n"
      "  vid-arer-cli records line3.jsonl\n"
      "  vid-arer-cli records sqlite:line3.sqlite --outcome failed --since 2026-12-31\n"
      "  vid-arer-cli records postgresql://line@db/flash --summary --json");

  CLI::App* help = app.add_subcommand("help", "print the help of the program or of a command");
  help->set_help_flag("-h,--help", "print this help and exit");
  std::string helpTopic;
  // Gets its description further down, because the list of commands is complete only when help
  // itself has been added.
  CLI::Option* helpTopicOption = help->add_option("COMMAND", helpTopic)->type_name("");
  bool helpJson = false;  // taken so that an unknown COMMAND with --json ends in a result line
  // The empty group keeps the flag out of the help and the synopsis. Its value is not read: the
  // scan at the top has already noted --json.
  help->add_flag("--json", helpJson)->group("");
  help->footer("Examples:\n  vid-arer-cli help\n  vid-arer-cli help download");

  // Has to stay after the last add_subcommand, or the list would lack the commands added later.
  const std::string commands = CommandList(app);
  helpTopicOption->description(commands);

  // The main program takes no option with a value: its first other argument names the command.
  std::string commandName;
  // Checks the words up to and including the command before CLI11 sees them, for clearer messages:
  // "vid-arer-cli -p COM5 info" is told that a command's options follow the command, not merely
  // that something was unexpected.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      // --json is only passed over here; app.parse then decides whether it may stand before the
      // command.
      if (Is(argv[i], {"-h", "--help", "--version", "--json"})) continue;
      return UsageError(
          json, "options",
          std::string("unknown option '") + argv[i] + "' (a command's options follow the command)",
          kMainUsage);
    }
    if (CommandNamed(app, argv[i]) == nullptr) {
      return UsageError(json, "options",
                        std::string("unknown command '") + argv[i] + "' (the commands are " +
                            commands + ")",
                        kMainUsage);
    }
    commandName = argv[i];
    break;
  }

  // The program's synopsis: every command's, from its options.
  std::string description = std::string(kMainDescription) + "\n";
  // Synopsis reads the options as they are defined at this moment, so this loop has to follow all
  // the definitions.
  for (const CLI::App* command : app.get_subcommands({})) {
    description += Synopsis(*command, "  ") + "\n";
  }
  app.description(description);

  // The usage a usage error of this command ends with.
  const std::string usage =
      commandName.empty() ? std::string(kMainUsage) : UsageOf(*CommandNamed(app, commandName));
  // The order of the handlers matters: CallForHelp and CallForVersion derive from ParseError, and
  // with that handler first a request for help would end as a usage error. For these two app.exit
  // prints the text and returns 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageError(json, "options", PlainParseError(e, commands), usage);
  }

  if (help->parsed()) {
    if (helpTopic.empty()) {
      // Not app.help(): with a subcommand parsed it gives that subcommand's help.
      const std::string text =
          app.get_formatter()->make_help(&app, "vid-arer-cli", CLI::AppFormatMode::Normal);
      std::fputs(text.c_str(), stdout);
      return kExitOk;
    }
    // The check of the first word covers only "help" itself, not its topic. get_subcommand throws
    // for an unknown name, and here that would be outside the try block.
    if (CommandNamed(app, helpTopic) == nullptr) {
      return UsageError(json, "options",
                        "unknown command '" + helpTopic + "' (the commands are " + commands + ")",
                        usage);
    }
    std::fputs(app.get_subcommand(helpTopic)->help("vid-arer-cli").c_str(), stdout);
    return kExitOk;
  }
  // Nothing more to check: --json is bound straight to options.json.
  if (ports->parsed()) {
    options.command = Command::kPorts;
    return std::nullopt;
  }

  if (records->parsed()) {
    options.command = Command::kRecords;
    options.json = recordsJson;
    if (recordsJson && recordsCsv) {
      // With false the error goes to stderr only, as do the other errors of the records filters
      // below. No result object appears on stdout, where --json puts one object per attempt.
      return UsageError(false, "options", "--json and --csv exclude each other", usage);
    }
    options.recordsOutput = recordsJson  ? RecordsOutput::kJson
                            : recordsCsv ? RecordsOutput::kCsv
                                         : RecordsOutput::kTable;
    if (sinceOption->count() > 0) {
      std::string time = since;
      // Brings the usual spellings to one form: "2026-12-31 11:45Z" becomes "2026-12-31T11:45".
      std::replace(time.begin(), time.end(), ' ', 'T');
      if (!time.empty() && (time.back() == 'Z' || time.back() == 'z')) time.pop_back();
      // The groups are nested, so a time may stop after the date, the hour, the minute or the
      // second, but no part can be skipped. A fraction has one to three digits and needs the
      // seconds before it.
      if (!std::regex_match(time, std::regex(R"(\d{4}-\d{2}-\d{2}(T\d{2}(:\d{2}(:\d{2}(\.\d{1,3})?)?)?)?)"))) {
        return UsageError(false, "options",
                          "--since " + since + ": expected a UTC time such as 2026-12-31 or "
                          "2026-12-31T11:45:07",
                          usage);
      }
      options.filter.since = time;
    }
    if (imageOption->count() > 0) {
      std::string hex;
      // Lowered before the check, so a digest pasted in capitals is accepted and the filter holds
      // one spelling. 64 hex digits are the 32 bytes of a SHA-256.
      for (const char c : image) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!std::regex_match(hex, std::regex("[0-9a-f]{64}"))) {
        return UsageError(false, "options",
                          "--image " + image + ": expected a SHA-256 in 64 hex digits", usage);
      }
      options.filter.imageSha256 = hex;
    }
    if (stationOption->count() > 0) options.filter.station = stationName;
    // The test for a leading digit shuts out the partition names, since ParsePartition would read
    // "App0" as 1. An ID of 0 is refused too, because that function starts at 1.
    if (deviceOption->count() > 0) {
      // The number syntax of a partition tag, without its names.
      const std::optional<std::uint32_t> id =
          !deviceId.empty() && std::isdigit(static_cast<unsigned char>(deviceId[0]))
              ? ParsePartition(deviceId)
              : std::nullopt;
      if (!id) {
        return UsageError(false, "options",
                          "--device-id " + deviceId + ": expected a number such as 0x52414452",
                          usage);
      }
      // Going through the number makes the notation irrelevant: 1380009042 and 0x52414452 give the
      // same filter text.
      options.filter.deviceId = DeviceIdText(*id);
    }
    if (outcomeOption->count() > 0) {
      // An exact comparison, so "OK" in capitals is refused.
      if (std::find(outcomes.begin(), outcomes.end(), outcome) == outcomes.end()) {
        return UsageError(false, "options", "--outcome " + outcome + ": expected one of ok, failed, port-lost, refused, verify-failed, input-error, interrupted", usage);
      }
      options.filter.outcome = outcome;
    }
    return std::nullopt;
  }
  // help, ports and records have returned by now and exactly one command was parsed, so what is
  // neither info nor station can only be download. A new command has to be handled before this
  // line or named in it.
  options.command = info->parsed()      ? Command::kInfo
                    : station->parsed() ? Command::kStation
                                        : Command::kDownload;
  if (options.quiet && options.verbose) {
    return UsageError(options.json, "options", "-q and -v exclude each other", usage);
  }
  if (options.command == Command::kInfo) {
    // info runs no download protocol. Code further down that dereferences the pointer depends on
    // --partition and --verify not being options of info.
    options.protocol = nullptr;
    if (infoPortOption->count() > 0) options.ports = {infoPort};
  } else {
    // The name is either the default or one CLI11 has already replaced by the spelling in
    // kProtocols, so the lookup is made with a name from the table.
    options.protocol = FindProtocol(protocol);
  }
  // Any of the three -b options may have filled baud. Without one, options.baud is left alone, so
  // that the default of the command or protocol can apply.
  if (infoBaud->count() > 0 || downloadBaud->count() > 0 || stationBaud->count() > 0) {
    const std::optional<std::uint32_t> rate = ParseBaud(baud);
    if (!rate) {
      return UsageError(
          options.json, "options",
          "-b " + baud + ": expected a baud rate from 1 to " + std::to_string(kMaxBaud), usage);
    }
    options.baud = *rate;
  }
  if (partitionOption->count() > 0 || stationPartition->count() > 0) {
    // Comes before the number is read, so a partition given with the wrong protocol is reported as
    // that, whatever its value.
    if (!options.protocol->queryFirst) {
      return UsageError(options.json, "options",
                        "--partition applies to the protocols that query first (" +
                            std::string(kProtocols[0].name) + ")",
                        usage);
    }
    options.partition = ParsePartition(partition);
    if (!options.partition) {
      return UsageError(
          options.json, "options",
          "--partition " + partition + ": expected App0, App1 or a tag from 1 to 0xFFFFFFFF",
          usage);
    }
  }
  // Asks whether the option was given, because reportFormat already holds "json" when it was not.
  // An explicit format beats the file's name: run.csv with --report-format json is written as JSON
  // lines. A name that settles nothing also means JSON lines.
  const bool formatGiven = std::any_of(reportFormatOptions.begin(), reportFormatOptions.end(),
                                       [](const CLI::Option* option) { return option->count() > 0; });
  options.reportFormat = formatGiven ? (reportFormat == "csv" ? ReportFormat::kCsv
                                                               : ReportFormat::kJsonLines)
                                     : ReportFormatOfName(options.report)
                                           .value_or(ReportFormat::kJsonLines);
#ifndef _WIN32
  if (httpOption->count() > 0) {
    std::string error;
    const std::optional<HttpAddress> address = ParseHttpAddress(options.http, &error);
    if (!address) return UsageError(options.json, "options", "--http " + error, usage);
    if (!IsLoopbackHost(address->host) && options.httpTokenFile.empty()) {
      return UsageError(options.json, "options",
                        "--http " + options.http +
                            ": an address other than loopback needs --http-token-file",
                        usage);
    }
  }
#endif
  // The transform has already limited both texts to on, off or keep in lower case, so the fallback
  // to on is not expected to be needed.
  options.link = {ParseModemLine(dtr).value_or(ModemLine::kOn),
                  ParseModemLine(rts).value_or(ModemLine::kOn)};
  // Needs options.protocol, so it has to come after the lookup above. For info the pointer is
  // null, and the first half of the test keeps it from being dereferenced as long as
  // options.verify comes in false.
  if (options.verify && !CanVerify(*options.protocol)) {
    return UsageError(options.json, "options",
                      "--verify: the " + std::string(options.protocol->name) +
                          " protocol leaves nothing to ask the device afterwards (only command "
                          "can be verified)",
                      usage);
  }
  return std::nullopt;
}


}  // namespace vid::cli
