// vid-arer-cli records SOURCE: the attempts a report file or a database holds, filtered, as a
// table, JSON lines or CSV, or summed up per image and station.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/record_read.h"

namespace vid::cli {

// One image at one station.
struct RecordsSummary {
  std::string imageSha256;
  std::string station;
  long long attempts = 0;
  long long devices = 0;  // by device ID; a first attempt without one counts as a device
  long long passed = 0;   // attempts that ended ok
  long long failed = 0;
  long long firstAttempts = 0;  // attempts numbered 1
  long long firstPassed = 0;    // of them, ok
  std::vector<std::pair<std::string, long long>> failures;  // "failed/transfer", most first

  double firstPassYield() const {
    return firstAttempts == 0 ? 0.0 : static_cast<double>(firstPassed) / firstAttempts;
  }
};

// Per image and station, in the order each pair first appears.
std::vector<RecordsSummary> Summarize(const std::vector<RecordRow>& rows);

// The lines the command prints for rows (a header first for a table or CSV).
std::vector<std::string> FormatRecords(const std::vector<RecordRow>& rows, RecordsOutput output);
std::vector<std::string> FormatSummary(const std::vector<RecordsSummary>& summary,
                                       RecordsOutput output);

// The command; its exit status (2 for a source that cannot be read).
int RunRecords(const Options& options);

}  // namespace vid::cli
