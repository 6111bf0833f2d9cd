// The Windows build keeps the report files alone: Debian ships neither SQLite nor libpq for MinGW.
#include "cli/record_store.h"

namespace vid::cli {
namespace {

constexpr char kNoDatabases[] =
    ": this Windows build keeps report files only (no SQLite or PostgreSQL records)";

}  // namespace

bool DatabasesInThisBuild() {
  return false;
}

std::unique_ptr<RecordSink> OpenDatabaseSink(const std::string& target, const std::string&,
                                             ReportWriter::Notice, std::string* error) {
  if (error != nullptr) *error = MaskedTarget(target) + kNoDatabases;
  return nullptr;
}

bool ReadDatabase(const std::string& target, const RecordFilter&, std::vector<RecordRow>*,
                  std::string* error) {
  if (error != nullptr) *error = MaskedTarget(target) + kNoDatabases;
  return false;
}

}  // namespace vid::cli
