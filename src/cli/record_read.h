// Records read back: a report file's JSON lines or CSV rows, and the filter the records command
// applies to attempts from any store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/report.h"

namespace vid::cli {

// One attempt as a store holds it: its record's cells, the station that made it and, in a database,
// the id its insert is known by (a report file has neither: its station is the record's host).
struct RecordRow {
  std::string attemptId;
  std::string station;
  RecordCells cells;
};

// The record of one JSON line of a report (keys it does not know are passed over); nullopt with
// *error when the line is no JSON object of flat values.
std::optional<RecordCells> ParseJsonRecord(std::string_view line, std::string* error);

// The rows of RFC 4180 text: quoted cells may hold commas, quotes and line breaks; CR LF or LF.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);

// Every record of a report file, JSON lines or CSV as the file shows it. A line that is no record
// (one a cut run left) is passed over and counted in *skipped. False with *error when the file
// cannot be read or is neither format.
bool ReadReportFile(const std::string& path, std::vector<RecordRow>* rows, int* skipped,
                    std::string* error);

// What `vid-arer-cli records` asks for; each set member must match.
struct RecordFilter {
  std::optional<std::string> since = {};   // the attempt started at or after (ISO 8601, UTC)
  std::optional<std::string> imageSha256 = {};  // lower-case hex
  std::optional<std::string> station = {};
  std::optional<std::string> deviceId = {};  // "0x52414452"
  std::optional<std::string> outcome = {};
};

bool Matches(const RecordFilter& filter, const RecordRow& row);

// The index of a field in kReportFields.
std::size_t FieldIndex(std::string_view name);

}  // namespace vid::cli
