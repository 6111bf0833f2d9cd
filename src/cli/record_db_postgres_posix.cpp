// The records in PostgreSQL (--report postgresql://...), through libpq: one database for every
// station of a line. A connection that broke is made again on the next use, so a server that was
// away and came back is used again without a restart.
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "cli/record_db.h"
#include "cli/record_store.h"

namespace vid::cli {
namespace {

// How long a connection attempt may take before the database counts as away: a station never
// waits on an unreachable server for longer than this per try.
constexpr char kConnectTimeoutSeconds[] = "3";
// How long one statement may wait for the server's answer before the database counts as away.
constexpr auto kStatementTime = std::chrono::seconds(5);

// Any number, the same in every process: the migration's lock, held to its transaction's end, so
// that stations starting together make the schema once.
constexpr char kMigrationLock[] = "SELECT pg_advisory_xact_lock(7283461)";

std::string PgPlaceholder(int n) {
  return "$" + std::to_string(n);
}

class PostgresDatabase : public RecordDatabase {
 public:
  explicit PostgresDatabase(std::string url) : url_(std::move(url)), shown_(MaskedTarget(url_)) {}
  ~PostgresDatabase() override { PQfinish(connection_); }

  bool Insert(const RecordRow& row, std::string* error) override {
    std::lock_guard lock(mutex_);
    return Connected(error) && Run(InsertSql(PgPlaceholder), InsertValues(row), {}, error);
  }

  bool Select(const RecordFilter& filter, std::vector<RecordRow>* rows,
              std::string* error) override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> values;
    const std::string sql = SelectSql(filter, PgPlaceholder, &values);
    return Connected(error) &&
           Run(sql, {values.begin(), values.end()},
               [rows](std::vector<std::optional<std::string>> columns) {
                 rows->push_back(RowOf(std::move(columns)));
               },
               error);
  }

 private:
  bool Connected(std::string* error) {
    if (connection_ != nullptr && PQstatus(connection_) == CONNECTION_OK) return true;
    PQfinish(connection_);
    const char* keys[] = {"dbname", "connect_timeout", nullptr};
    const char* values[] = {url_.c_str(), kConnectTimeoutSeconds, nullptr};
    // expand_dbname: the URL is taken apart into its parts; a connect_timeout in it wins.
    connection_ = PQconnectdbParams(keys, values, 1);
    if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) {
      Failed(error);
      PQfinish(connection_);
      connection_ = nullptr;
      return false;
    }
    PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
    if (!Migrate(error)) {
      PQfinish(connection_);
      connection_ = nullptr;
      return false;
    }
    return true;
  }

  void Failed(std::string* error) {
    if (error == nullptr) return;
    std::string message = connection_ != nullptr ? PQerrorMessage(connection_) : "out of memory";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    for (char& c : message) {
      if (c == '\n' || c == '\t') c = ' ';
    }
    *error = shown_ + ": " + Scrubbed(message, url_);
  }

  bool Run(const std::string& sql, const std::vector<std::optional<std::string>>& values,
           const std::function<void(std::vector<std::optional<std::string>>)>& onRow,
           std::string* error) {
    std::vector<const char*> params;
    for (const auto& value : values) params.push_back(value ? value->c_str() : nullptr);
    if (PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                          params.data(), nullptr, nullptr, 0) == 0) {
      Failed(error);
      Drop();
      return false;
    }
    // The answer is awaited within a bound: a server that stops answering mid-statement (a host
    // frozen, a network cut without a reset) would otherwise hold this record, and every worker
    // behind the lock, for as long as TCP keeps the connection.
    const auto deadline = std::chrono::steady_clock::now() + kStatementTime;
    bool ok = true;
    for (;;) {
      while (PQisBusy(connection_) != 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          if (error != nullptr) {
            *error = shown_ + ": no answer within " +
                     std::to_string(std::chrono::seconds(kStatementTime).count()) + " s";
          }
          Drop();
          return false;
        }
        pollfd ready{PQsocket(connection_), POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && PQconsumeInput(connection_) == 0) {
          Failed(error);
          Drop();
          return false;
        }
      }
      PGresult* result = PQgetResult(connection_);
      if (result == nullptr) break;
      const ExecStatusType status = PQresultStatus(result);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        if (ok) Failed(error);
        ok = false;
      } else if (ok && onRow) {
        for (int r = 0; r < PQntuples(result); ++r) {
          std::vector<std::optional<std::string>> columns;
          for (int c = 0; c < PQnfields(result); ++c) {
            if (PQgetisnull(result, r, c)) {
              columns.emplace_back();
            } else {
              columns.emplace_back(std::string(
                  PQgetvalue(result, r, c), static_cast<std::size_t>(PQgetlength(result, r, c))));
            }
          }
          onRow(std::move(columns));
        }
      }
      PQclear(result);
    }
    return ok;
  }

  // Gives the connection up: the next use connects again.
  void Drop() {
    PQfinish(connection_);
    connection_ = nullptr;
  }

  bool Migrate(std::string* error) {
    if (!Run("BEGIN", {}, {}, error)) return false;
    const auto rollback = [this] {
      Run("ROLLBACK", {}, {}, nullptr);
      return false;
    };
    int have = 0;
    if (!Run(kMigrationLock, {}, {}, error) ||
        !Run("CREATE TABLE IF NOT EXISTS record_schema (version INTEGER NOT NULL)", {}, {}, error) ||
        !Run("SELECT COALESCE(MAX(version), 0) FROM record_schema", {},
             [&have](std::vector<std::optional<std::string>> c) {
               have = std::stoi(c[0].value_or("0"));
             },
             error)) {
      return rollback();
    }
    if (!CheckSchemaVersion(have, error)) {
      if (error != nullptr) *error = shown_ + ": " + *error;
      return rollback();
    }
    const auto& steps = RecordMigrations();
    for (int version = have; version < kRecordSchemaVersion; ++version) {
      for (const std::string& sql : steps[static_cast<std::size_t>(version)]) {
        if (!Run(sql, {}, {}, error)) return rollback();
      }
      if (!Run("INSERT INTO record_schema (version) VALUES ($1)", {std::to_string(version + 1)}, {},
               error)) {
        return rollback();
      }
    }
    return Run("COMMIT", {}, {}, error) || rollback();
  }

  const std::string url_;
  const std::string shown_;
  std::mutex mutex_;
  PGconn* connection_ = nullptr;
};

}  // namespace

std::unique_ptr<RecordDatabase> OpenPostgresDatabase(const std::string& url, std::string* error) {
  // A URL libpq cannot take apart is wrong from the start; one that does not connect may be away.
  char* parseError = nullptr;
  PQconninfoOption* parts = PQconninfoParse(url.c_str(), &parseError);
  if (parts == nullptr) {
    if (error != nullptr) {
      std::string message = parseError != nullptr ? parseError : "not a connection URL";
      while (!message.empty() && message.back() == '\n') message.pop_back();
      *error = MaskedTarget(url) + ": " + Scrubbed(message, url);
    }
    PQfreemem(parseError);
    return nullptr;
  }
  PQconninfoFree(parts);
  return std::make_unique<PostgresDatabase>(url);
}

}  // namespace vid::cli
