// The databases behind record_store.h (the builds that have them): the one schema, its SQL for
// SQLite and PostgreSQL alike, and a connection to either. Every value from outside is a bound
// parameter; the SQL text is made of this file's names alone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/record_read.h"

namespace vid::cli {

// attempt_id, station, then the report's fields: the attempts table's columns, in order.
std::vector<std::string> RecordColumns();

// The statements that take a database from version i to i + 1 (index i), then record that version.
const std::vector<std::vector<std::string>>& RecordMigrations();

// SQL with parameters written by placeholder(n), n from 1 ("?1" for SQLite, "$1" for PostgreSQL).
using Placeholder = std::function<std::string(int)>;
std::string InsertSql(const Placeholder& placeholder);
// The select of the attempts that match, and the values its parameters take, in order.
std::string SelectSql(const RecordFilter& filter, const Placeholder& placeholder,
                      std::vector<std::string>* values);
// A row's values for InsertSql, and a row from the select's columns.
std::vector<std::optional<std::string>> InsertValues(const RecordRow& row);
RecordRow RowOf(std::vector<std::optional<std::string>> columns);

class RecordDatabase {
 public:
  virtual ~RecordDatabase() = default;
  // Inserts the row unless its attempt id is there already (then it is left as it is: true).
  virtual bool Insert(const RecordRow& row, std::string* error) = 0;
  virtual bool Select(const RecordFilter& filter, std::vector<RecordRow>* rows,
                      std::string* error) = 0;
};

// Runs the migrations a database of version `have` needs; error when it is newer than this tool.
bool CheckSchemaVersion(int have, std::string* error);

// path: a file; created with the schema when new. nullptr with *error when it does not open.
std::unique_ptr<RecordDatabase> OpenSqliteDatabase(const std::string& path, std::string* error);
// Connects when first used and again after the connection broke; the schema is made on connecting.
std::unique_ptr<RecordDatabase> OpenPostgresDatabase(const std::string& url, std::string* error);

// The spool: records waiting for their database, oldest first, in an SQLite file of their own.
class RecordSpool {
 public:
  static std::unique_ptr<RecordSpool> Open(const std::string& path, std::string* error);
  virtual ~RecordSpool() = default;
  virtual bool Add(const std::string& destination, const RecordRow& row, std::string* error) = 0;
  // How many wait for destination (-1 when the spool cannot say).
  virtual long long Count(const std::string& destination) = 0;
  // Hands the waiting rows of destination to send, oldest first, each removed once send took it;
  // stops at the first it does not take. The number sent.
  virtual long long Forward(const std::string& destination,
                            const std::function<bool(const RecordRow&)>& send) = 0;
};

}  // namespace vid::cli
