// vid-arer-cli's commands and options with their help: the one definition that the parse, every
// --help, the usage line of an error and 'vid-arer-cli help' come from (the manual page and the
// completions are held to it by tests/cli/cli_packaging_test.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/record_read.h"
#include "cli/report.h"
#include "device/protocols.h"
#include "transport/link.h"

namespace vid::cli {

enum class Command { kPorts, kInfo, kDownload, kStation, kRecords };

// What `vid-arer-cli records` prints.
enum class RecordsOutput { kTable, kJson, kCsv };

inline constexpr char kPortVariable[] = "VID_ARER_PORT";

struct Options {
  Command command = Command::kPorts;
  std::vector<std::string> ports;  // as given; empty: the default port is still to be found
  std::optional<std::uint32_t> baud;
  const ProtocolInfo* protocol = &kProtocols[0];  // nullptr for info
  std::optional<std::uint32_t> partition;
  std::string lang = "ENG";
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  std::string file;
  std::string report;  // --report FILE, sqlite:PATH or a postgresql:// URL
  std::string station;  // --station: the name the database records carry (default the host name)
  ReportFormat reportFormat = ReportFormat::kJsonLines;
  int retries = 0;
  bool verify = false;
  int once = 0;  // station: end after this many devices
  LinkOptions link;  // --dtr, --rts
  std::string http;           // station --http [ADDR:]PORT
  std::string httpTokenFile;  // station --http-token-file FILE
  // records SOURCE
  std::string source;
  RecordFilter filter;
  RecordsOutput recordsOutput = RecordsOutput::kTable;
  bool summary = false;
  // What the trace's times count from: the program's start.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Parses argv into options; returns the exit status when the program ends here: help or version
// (printed, kExitOk) or a usage error (printed with the command's usage line, kExitUsage). The
// checks that need the ports present (the default port) are the caller's.
std::optional<int> ParseOptions(int argc, char** argv, Options& options);

// What a run that ends before any port is tried prints last: the error on stderr, then the usage
// line when one is given, and with --json the result line. Returns kExitUsage.
int UsageError(bool json, const std::string& step, const std::string& message,
               const std::string& usage = "");

}  // namespace vid::cli
