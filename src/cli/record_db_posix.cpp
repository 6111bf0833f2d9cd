// The records schema and its SQL, shared by the SQLite and the PostgreSQL store (the builds that
// have them: this one's name says POSIX, the Windows build keeps the report files alone).
#include <cstdio>
#include <cstdlib>

#include "cli/record_db.h"
#include "cli/record_store.h"

namespace vid::cli {
namespace {

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

std::string ColumnType(std::size_t field) {
  const std::string name = kReportFields[field];
  if (name == "duration_s") return "DOUBLE PRECISION NOT NULL";
  if (IsNumberField(field)) return "BIGINT NOT NULL";
  // What every record has; the rest may be unknown.
  for (const char* known : {"time", "host", "port", "protocol", "image", "image_sha256", "outcome"}) {
    if (name == known) return "TEXT NOT NULL";
  }
  return "TEXT";
}

}  // namespace

std::vector<std::string> RecordColumns() {
  std::vector<std::string> columns = {"attempt_id", "station"};
  for (const char* field : kReportFields) columns.emplace_back(field);
  return columns;
}

const std::vector<std::vector<std::string>>& RecordMigrations() {
  static const std::vector<std::vector<std::string>> steps = [] {
    // Version 1: the attempts, one row each, and the indexes the records command's filters use.
    std::string table = "CREATE TABLE IF NOT EXISTS attempts (\"attempt_id\" TEXT PRIMARY KEY, "
                        "\"station\" TEXT NOT NULL";
    for (std::size_t i = 0; i < kReportFieldCount; ++i) {
      table += ", " + Quoted(kReportFields[i]) + " " + ColumnType(i);
    }
    table += ")";
    return std::vector<std::vector<std::string>>{
        {table, "CREATE INDEX IF NOT EXISTS attempts_time ON attempts (\"time\")",
         "CREATE INDEX IF NOT EXISTS attempts_image ON attempts (\"image_sha256\", \"station\")"}};
  }();
  return steps;
}

bool CheckSchemaVersion(int have, std::string* error) {
  if (have <= kRecordSchemaVersion) return true;
  if (error != nullptr) {
    *error = "its records schema is version " + std::to_string(have) + ", newer than this tool's (" +
             std::to_string(kRecordSchemaVersion) + "): use a newer vid-arer-cli";
  }
  return false;
}

std::string InsertSql(const Placeholder& placeholder) {
  const std::vector<std::string> columns = RecordColumns();
  std::string names, values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Appended piece by piece: "literal" + string trips a false -Wrestrict in GCC 12 at -O3.
    names += i == 0 ? "" : ", ";
    names += Quoted(columns[i]);
    values += i == 0 ? "" : ", ";
    values += placeholder(static_cast<int>(i + 1));
  }
  return "INSERT INTO attempts (" + names + ") VALUES (" + values +
         ") ON CONFLICT (\"attempt_id\") DO NOTHING";
}

std::string SelectSql(const RecordFilter& filter, const Placeholder& placeholder,
                      std::vector<std::string>* values) {
  std::string sql = "SELECT ";
  const std::vector<std::string> columns = RecordColumns();
  for (std::size_t i = 0; i < columns.size(); ++i) sql += (i == 0 ? "" : ", ") + Quoted(columns[i]);
  sql += " FROM attempts";
  std::string where;
  const auto add = [&](const char* column, const char* op, const std::optional<std::string>& value) {
    if (!value) return;
    values->push_back(*value);
    where += std::string(where.empty() ? " WHERE " : " AND ") + Quoted(column) + " " + op + " " +
             placeholder(static_cast<int>(values->size()));
  };
  add("time", ">=", filter.since);
  add("image_sha256", "=", filter.imageSha256);
  add("station", "=", filter.station);
  add("device_id", "=", filter.deviceId);
  add("outcome", "=", filter.outcome);
  return sql + where + " ORDER BY \"time\", \"port\", \"attempt\", \"attempt_id\"";
}

std::vector<std::optional<std::string>> InsertValues(const RecordRow& row) {
  std::vector<std::optional<std::string>> values = {row.attemptId, row.station};
  values.insert(values.end(), row.cells.begin(), row.cells.end());
  return values;
}

RecordRow RowOf(std::vector<std::optional<std::string>> columns) {
  RecordRow row;
  columns.resize(2 + kReportFieldCount);
  row.attemptId = columns[0].value_or("");
  row.station = columns[1].value_or("");
  row.cells.assign(columns.begin() + 2, columns.end());
  // A real column reads back in the database's own way (5 or 5.0): the records show 5.000.
  std::optional<std::string>& duration = row.cells[FieldIndex("duration_s")];
  if (duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::strtod(duration->c_str(), nullptr));
    duration = text;
  }
  return row;
}

bool DatabasesInThisBuild() {
  return true;
}

}  // namespace vid::cli
