// The records command: read, filter, print.
#include "cli/records_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/json_line.h"
#include "cli/record_store.h"

namespace vid::cli {
namespace {

// Reads attempts from a report file or a database and prints them one by one or summed up per
// image and station. RunRecords drives the rest: it gets the filtered rows, hands them to
// FormatRecords, or to Summarize and then FormatSummary, and writes the lines they return. Cells
// are found by field name, and an absent one is an empty optional for which the caller picks a
// default. The functions share no state; the reference returned here points into the row and lives
// no longer than it.
const std::optional<std::string>& Cell(const RecordRow& row, const char* field) {
  return row.cells[FieldIndex(field)];
}

// "transfer" of "transfer: Failed to download ...; check ...": the step a failure names.
std::string StepOf(const std::optional<std::string>& reason) {
  if (!reason) return "";
  const std::size_t colon = reason->find(':');
  // Without a colon this is the whole reason, which then counts as a step only if it is free of
  // spaces.
  const std::string step = reason->substr(0, colon);
  return step.find(' ') == std::string::npos ? step : "";
}

std::string CsvLine(const std::vector<std::string>& cells) {
  RecordCells values(cells.begin(), cells.end());
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::string cell = cells[i];
    // Only a cell with a comma, a quote or a line break needs quoting; a quote inside is doubled,
    // so a"b becomes "a""b".
    if (cell.find_first_of(",\"\r\n") != std::string::npos) {
      std::string quoted = "\"";
      for (const char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
      }
      cell = quoted + "\"";
    }
    line += (i == 0 ? "" : ",") + cell;
  }
  return line;
}

// Columns padded to their widest cell; the last one as it is.
std::vector<std::string> Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the max keeps a shorter row from dropping columns already
    // measured.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Two spaces part the columns. The last cell gets no padding, and the trimming below removes
      // what is left when the last cells are empty.
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Three decimals for a share between 0 and 1: 7 of 8 gives 0.875.
std::string Yield(double value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string Failures(const RecordsSummary& s) {
  std::string out;
  for (const auto& [reason, count] : s.failures) {
    out += (out.empty() ? "" : " ") + reason + "=" + std::to_string(count);
  }
  return out;
}

}  // namespace

std::vector<RecordsSummary> Summarize(const std::vector<RecordRow>& rows) {
  std::vector<RecordsSummary> out;
  // Maps an image and station to a position in out. A position stays valid when out grows, where a
  // pointer or reference would not.
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  std::map<std::size_t, std::set<std::string>> deviceIds;
  std::map<std::size_t, std::map<std::string, long long>> failures;
  for (const RecordRow& row : rows) {
    // Attempts without an image hash are grouped under an empty one, apart for each station.
    const std::string image = Cell(row, "image_sha256").value_or("");
    const auto [it, added] = index.try_emplace({image, row.station}, out.size());
    if (added) {
      out.emplace_back();
      out.back().imageSha256 = image;
      out.back().station = row.station;
    }
    // Taken after the emplace_back above, which may move the elements; nothing is added to out for
    // the rest of this pass.
    RecordsSummary& s = out[it->second];
    ++s.attempts;
    // A missing outcome is not ok: the attempt counts as failed, under "?".
    const bool ok = Cell(row, "outcome") == std::optional<std::string>("ok");
    // A record without an attempt number counts as a first attempt, and so enters the first-pass
    // yield.
    const bool first = Cell(row, "attempt").value_or("1") == "1";
    if (ok) {
      ++s.passed;
    } else {
      ++s.failed;
      const std::string step = StepOf(Cell(row, "reason"));
      // The key is the outcome, with the step after a slash if the reason names one: "failed" with
      // "transfer: ..." gives "failed/transfer".
      ++failures[it->second][Cell(row, "outcome").value_or("?") + (step.empty() ? "" : "/" + step)];
    }
    if (first) {
      ++s.firstAttempts;
      if (ok) ++s.firstPassed;
    }
    // IDs go into a set, so retries of one device count once. Without an ID only first attempts
    // count: attempts 1 and 2 of device A plus attempts 1 and 2 without an ID make two devices.
    if (const std::optional<std::string>& id = Cell(row, "device_id")) {
      deviceIds[it->second].insert(*id);
    } else if (first) {
      ++s.devices;
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    // devices already holds the first attempts without an ID; the distinct IDs are added once all
    // rows are seen.
    out[i].devices += static_cast<long long>(deviceIds[i].size());
    for (const auto& entry : failures[i]) out[i].failures.push_back(entry);
    // The map delivered the failures in order of name, and the stable sort keeps that order among
    // equal counts.
    std::stable_sort(out[i].failures.begin(), out[i].failures.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
  }
  return out;
}

std::vector<std::string> FormatRecords(const std::vector<RecordRow>& rows, RecordsOutput output) {
  std::vector<std::string> lines;
  switch (output) {
    case RecordsOutput::kJson:
      for (const RecordRow& row : rows) {
        std::string line = FormatCells(row.cells, ReportFormat::kJsonLines);
        // Takes off the closing brace of the JSON object, so that station and attempt_id can be
        // added inside it; the brace comes back when the line is stored.
        line.pop_back();
        line += ",\"station\":" + JsonQuote(row.station);
        // The key is left out, not written as null, for rows that carry no attempt id.
        if (!row.attemptId.empty()) line += ",\"attempt_id\":" + JsonQuote(row.attemptId);
        lines.push_back(line + "}");
      }
      return lines;
    case RecordsOutput::kCsv:
      lines.push_back(CsvHeader() + ",station");
      for (const RecordRow& row : rows) {
        // The station passes through CsvLine for its quoting, as it is appended behind cells that
        // are already formatted.
        lines.push_back(FormatCells(row.cells, ReportFormat::kCsv) + "," +
                        CsvLine({row.station}));
      }
      return lines;
    case RecordsOutput::kTable: {
      std::vector<std::vector<std::string>> table = {
          {"TIME", "STATION", "PORT", "ATTEMPT", "DEVICE", "IMAGE", "OUTCOME", "EXIT", "SECONDS",
           "REASON"}};
      for (const RecordRow& row : rows) {
        std::string reason = Cell(row, "reason").value_or("");
        // A line break in a reason would split the table row in two.
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        table.push_back({Cell(row, "time").value_or(""), row.station, Cell(row, "port").value_or(""),
                         Cell(row, "attempt").value_or(""), Cell(row, "device_id").value_or("-"),
                         Cell(row, "image_sha256").value_or("").substr(0, 12),
                         Cell(row, "outcome").value_or(""), Cell(row, "exit").value_or(""),
                         Cell(row, "duration_s").value_or(""), reason});
      }
      return Table(table);
    }
  }
  return lines;
}

std::vector<std::string> FormatSummary(const std::vector<RecordsSummary>& summary,
                                       RecordsOutput output) {
  std::vector<std::string> lines;
  if (output == RecordsOutput::kJson) {
    for (const RecordsSummary& s : summary) {
      JsonObject failures;
      // Names and counts become one nested object, for example {"failed/transfer":3}, where CSV
      // and table hold the same as text.
      for (const auto& [reason, count] : s.failures) failures.Add(reason, std::int64_t{count});
      JsonObject line;
      line.Add("image_sha256", s.imageSha256)
          .Add("station", s.station)
          .Add("attempts", std::int64_t{s.attempts})
          .Add("devices", std::int64_t{s.devices})
          .Add("passed", std::int64_t{s.passed})
          .Add("failed", std::int64_t{s.failed})
          .AddJson("first_pass_yield", Yield(s.firstPassYield()))
          .AddJson("failures", failures.Text());
      lines.push_back(line.Text());
    }
    return lines;
  }
  // CSV and table share these rows; only the last step differs, and with no records both still
  // print this header.
  std::vector<std::vector<std::string>> rows = {{"image_sha256", "station", "attempts", "devices",
                                                 "passed", "failed", "first_pass_yield",
                                                 "failures"}};
  for (const RecordsSummary& s : summary) {
    rows.push_back({s.imageSha256, s.station, std::to_string(s.attempts),
                    std::to_string(s.devices), std::to_string(s.passed), std::to_string(s.failed),
                    Yield(s.firstPassYield()), Failures(s)});
  }
  if (output == RecordsOutput::kCsv) {
    for (const auto& row : rows) lines.push_back(CsvLine(row));
    return lines;
  }
  return Table(rows);
}

int RunRecords(const Options& options) {
  std::vector<RecordRow> rows;
  std::string error;
  int skipped = 0;
  bool ok;
  if (KindOfStore(options.source) == StoreKind::kFile) {
    ok = ReadReportFile(options.source, &rows, &skipped, &error);
    if (ok) {
      // ReadReportFile is given no filter, so the rows are filtered here, keeping their order; for
      // a database the filter goes along with the read.
      rows.erase(std::remove_if(rows.begin(), rows.end(),
                                [&](const RecordRow& row) { return !Matches(options.filter, row); }),
                 rows.end());
    }
  } else {
    ok = ReadDatabase(options.source, options.filter, &rows, &error);
  }
  if (!ok) {
    // MaskedTarget also finds a URL or a password= inside a longer message, and leaves a text with
    // neither as it is.
    WriteAll(STDERR_FILENO, "error: " + MaskedTarget(error) + "\n");
    return kExitUsage;
  }
  // Only the file reader sets skipped. The warning goes to stderr, so the output stays parseable,
  // and the exit status is still ok.
  if (skipped > 0) {
    WriteAll(STDERR_FILENO, "warning: " + options.source + ": " + std::to_string(skipped) +
                                " line(s) that are no whole record passed over\n");
  }
  std::string text;
  for (const std::string& line : options.summary ? FormatSummary(Summarize(rows), options.recordsOutput)
                                                 : FormatRecords(rows, options.recordsOutput)) {
    text += line + "\n";
  }
  WriteAll(STDOUT_FILENO, text);
  return kExitOk;
}

}  // namespace vid::cli
