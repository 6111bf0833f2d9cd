// The Windows build keeps the report files alone: Debian ships neither SQLite nor libpq for MinGW.
#include "cli/record_store.h"

namespace vid::cli {
namespace {

// Stands in for the database functions in a build without them: opening or reading a database
// fails with one shared message, and a report file is opened as a plain ReportWriter.
constexpr char kNoDatabases[] =
    ": this Windows build keeps report files only (no SQLite or PostgreSQL records)";

}  // namespace

bool DatabasesInThisBuild() {
  return false;
}

std::unique_ptr<RecordSink> OpenDatabaseSink(const std::string& target, const std::string&,
                                             ReportWriter::Notice, std::string* error) {
  // The target goes in masked, since callers may show the message.
  if (error != nullptr) *error = MaskedTarget(target) + kNoDatabases;
  return nullptr;
}

std::unique_ptr<RecordSink> OpenReportFile(const std::string& path, ReportFormat format,
                                           ReportWriter::Notice notice, std::string* error,
                                           std::chrono::milliseconds lockWait) {
  // The writer itself is the sink here, so a record that meets a locked file has only lockWait to
  // get in.
  return ReportWriter::Open(path, format, error, std::move(notice), lockWait);
}

bool ReadDatabase(const std::string& target, const RecordFilter&, std::vector<RecordRow>*,
                  std::string* error) {
  // The rows are left untouched; false alone marks the failure when error is null.
  if (error != nullptr) *error = MaskedTarget(target) + kNoDatabases;
  return false;
}

}  // namespace vid::cli
