// The records in SQLite (sqlite:PATH), and the spool, which is an SQLite file too.
#include <sqlite3.h>

#include <mutex>

#include "cli/record_db.h"
#include "cli/record_store.h"

namespace vid::cli {
namespace {

// Another process (a second station on the same file, a reader) holds the file this long at most
// between two of its statements; a write waits for it rather than fail.
constexpr int kBusyWaitMs = 5000;

class Connection {
 public:
  Connection(const std::string& path, std::string* error) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      if (error != nullptr) *error = path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open");
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(db_, kBusyWaitMs);
    // Readers beside a writer, and a commit on the disk when it returns.
    if (!Exec("PRAGMA journal_mode=WAL", error) || !Exec("PRAGMA synchronous=FULL", error)) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return db_ != nullptr; }

  bool Exec(const std::string& sql, std::string* error) {
    std::lock_guard lock(mutex_);
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error != nullptr) *error = path_ + ": " + (message != nullptr ? message : "failed");
    sqlite3_free(message);
    return false;
  }

  // Runs sql with values bound in order; each result row's columns as text to onRow.
  bool Run(const std::string& sql, const std::vector<std::optional<std::string>>& values,
           const std::function<void(std::vector<std::optional<std::string>>)>& onRow,
           std::string* error) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      return Fail(error, statement);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      const int bound = values[i] ? sqlite3_bind_text(statement, at, values[i]->data(),
                                                      static_cast<int>(values[i]->size()),
                                                      SQLITE_TRANSIENT)
                                  : sqlite3_bind_null(statement, at);
      if (bound != SQLITE_OK) return Fail(error, statement);
    }
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::optional<std::string>> columns;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const unsigned char* text = sqlite3_column_text(statement, c);
        if (text == nullptr) {
          columns.emplace_back();
        } else {
          columns.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                           static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
        }
      }
      if (onRow) onRow(std::move(columns));
    }
    if (step != SQLITE_DONE) return Fail(error, statement);
    sqlite3_finalize(statement);
    return true;
  }

  // The schema made or migrated to this tool's version, in one transaction.
  bool Migrate(std::string* error) {
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    const auto rollback = [this] {
      Exec("ROLLBACK", nullptr);
      return false;
    };
    int have = 0;
    if (!Exec("CREATE TABLE IF NOT EXISTS record_schema (version INTEGER NOT NULL)", error) ||
        !Run("SELECT COALESCE(MAX(version), 0) FROM record_schema", {},
             [&have](std::vector<std::optional<std::string>> c) { have = std::stoi(c[0].value_or("0")); },
             error)) {
      return rollback();
    }
    if (!CheckSchemaVersion(have, error)) {
      if (error != nullptr) *error = path_ + ": " + *error;
      return rollback();
    }
    const auto& steps = RecordMigrations();
    for (int version = have; version < kRecordSchemaVersion; ++version) {
      for (const std::string& sql : steps[static_cast<std::size_t>(version)]) {
        if (!Exec(sql, error)) return rollback();
      }
      if (!Run("INSERT INTO record_schema (version) VALUES (?1)", {std::to_string(version + 1)}, {},
               error)) {
        return rollback();
      }
    }
    return Exec("COMMIT", error) || rollback();
  }

 private:
  bool Fail(std::string* error, sqlite3_stmt* statement) {
    if (error != nullptr) *error = path_ + ": " + sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return false;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  // One statement at a time (each runs to its end under it): the spool is used by a station's
  // workers and its forwarder at once.
  std::recursive_mutex mutex_;
};

std::string SqlitePlaceholder(int n) {
  return "?" + std::to_string(n);
}

class SqliteDatabase : public RecordDatabase {
 public:
  explicit SqliteDatabase(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  bool Insert(const RecordRow& row, std::string* error) override {
    return connection_->Run(InsertSql(SqlitePlaceholder), InsertValues(row), {}, error);
  }

  bool Select(const RecordFilter& filter, std::vector<RecordRow>* rows,
              std::string* error) override {
    std::vector<std::string> values;
    const std::string sql = SelectSql(filter, SqlitePlaceholder, &values);
    return connection_->Run(
        sql, {values.begin(), values.end()},
        [rows](std::vector<std::optional<std::string>> columns) {
          rows->push_back(RowOf(std::move(columns)));
        },
        error);
  }

 private:
  std::unique_ptr<Connection> connection_;
};

class SqliteSpool : public RecordSpool {
 public:
  explicit SqliteSpool(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  bool Add(const std::string& destination, const RecordRow& row, std::string* error) override {
    return connection_->Run(
        "INSERT INTO spool (destination, attempt_id, station, record) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (attempt_id) DO NOTHING",
        {destination, row.attemptId, row.station, FormatCells(row.cells, ReportFormat::kJsonLines)},
        {}, error);
  }

  long long Count(const std::string& destination) override {
    long long count = -1;
    connection_->Run(
        "SELECT COUNT(*) FROM spool WHERE destination = ?1", {destination},
        [&count](std::vector<std::optional<std::string>> c) { count = std::stoll(c[0].value_or("0")); },
        nullptr);
    return count;
  }

  long long Forward(const std::string& destination,
                    const std::function<bool(const RecordRow&)>& send) override {
    struct Waiting {
      std::string seq;
      RecordRow row;
    };
    std::vector<Waiting> waiting;
    connection_->Run(
        "SELECT seq, attempt_id, station, record FROM spool WHERE destination = ?1 ORDER BY seq",
        {destination},
        [&waiting](std::vector<std::optional<std::string>> c) {
          std::optional<RecordCells> cells = ParseJsonRecord(c[3].value_or(""), nullptr);
          if (!cells) return;  // not of this tool: left where it is
          waiting.push_back({c[0].value_or(""), {c[1].value_or(""), c[2].value_or(""), *cells}});
        },
        nullptr);
    long long sent = 0;
    for (const Waiting& w : waiting) {
      if (!send(w.row)) break;
      // Sent before it goes: a crash between the two sends it again, and the database's attempt id
      // keeps it once.
      connection_->Run("DELETE FROM spool WHERE seq = ?1", {w.seq}, {}, nullptr);
      ++sent;
    }
    return sent;
  }

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace

std::unique_ptr<RecordDatabase> OpenSqliteDatabase(const std::string& path, std::string* error) {
  auto connection = std::make_unique<Connection>(path, error);
  if (!connection->ok() || !connection->Migrate(error)) return nullptr;
  return std::make_unique<SqliteDatabase>(std::move(connection));
}

std::unique_ptr<RecordSpool> RecordSpool::Open(const std::string& path, std::string* error) {
  auto connection = std::make_unique<Connection>(path, error);
  if (!connection->ok() ||
      !connection->Exec("CREATE TABLE IF NOT EXISTS spool (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                        "destination TEXT NOT NULL, attempt_id TEXT NOT NULL UNIQUE, "
                        "station TEXT NOT NULL, record TEXT NOT NULL)",
                        error)) {
    return nullptr;
  }
  return std::make_unique<SqliteSpool>(std::move(connection));
}

}  // namespace vid::cli
