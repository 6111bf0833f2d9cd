// The stores of records beside the report files: a database that --report names (sqlite:PATH, the
// embedded store one station needs; a postgresql:// URL, one database for many stations), and the
// spool that keeps a record while its database is away. One schema for both databases, created and
// migrated by the tool; each record is inserted under an attempt id, so that sending it again (from
// the spool, after a crash) never makes a second row.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/record_read.h"
#include "cli/report.h"

namespace vid::cli {

enum class StoreKind { kFile, kSqlite, kPostgres };

// "sqlite:PATH", "postgresql://..." (or "postgres://..."), else a report file.
StoreKind KindOfStore(std::string_view target);

// The target as it may be shown, logged or kept: a URL's password (in its user part or as a
// password= parameter) replaced by ***.
std::string MaskedTarget(std::string_view target);

// text with every password of target in it replaced by *** (a driver's message may quote a URL).
std::string Scrubbed(std::string text, std::string_view target);

// Whether this build has the databases (the Windows build keeps the report files alone).
bool DatabasesInThisBuild();

// The schema version this build creates, migrates to and reads.
inline constexpr int kRecordSchemaVersion = 1;

// $XDG_STATE_HOME/vid-arer/spool.sqlite (default ~/.local/state/vid-arer/spool.sqlite).
std::string SpoolPath();

// A sink into the database target names, for records made by station: each record is inserted
// under a new attempt id. A record the database does not take (away, refusing) goes to the spool,
// with a notice, and counts as kept; the spool is forwarded in order, each attempt once, before the
// next record and, while the sink lives, as soon as the database answers again. nullptr with
// *error when the target is unusable from the start (a bad URL, a SQLite file that does not open, a
// schema newer than this tool's, no databases in this build).
std::unique_ptr<RecordSink> OpenDatabaseSink(const std::string& target, const std::string& station,
                                             ReportWriter::Notice notice, std::string* error);

// The report file's sink: a ReportWriter whose record that cannot get the file's lock (held
// elsewhere for lockWait) goes to the spool, with a notice, and counts as kept; forwarded as a
// database's spool is, by the next run that writes the file and by this sink once the lock is
// free. A record lost otherwise (a failed write) is lost as the writer loses it. The Windows build
// has no spool: its records wait for the lock, then are lost.
std::unique_ptr<RecordSink> OpenReportFile(const std::string& path, ReportFormat format,
                                           ReportWriter::Notice notice, std::string* error,
                                           std::chrono::milliseconds lockWait = kReportLockWait);

// A report file in the spool: its format and absolute path ("json:/srv/line/r.jsonl"), so that
// any run that writes that file in that format, from any folder, forwards it.
std::string SpoolKeyOfFile(const std::string& path, ReportFormat format);

// The attempts in the database that match filter, oldest first.
bool ReadDatabase(const std::string& target, const RecordFilter& filter,
                  std::vector<RecordRow>* rows, std::string* error);

}  // namespace vid::cli
