// The database sink: each record inserted under its attempt id, into the spool while the database
// is away, and the spool forwarded when it answers again.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "cli/record_db.h"
#include "cli/record_store.h"

namespace vid::cli {
namespace {

using Clock = std::chrono::steady_clock;

// After a failed try the database is left alone this long: the records meanwhile go straight to
// the spool, so a line whose database is away loses no time on it.
constexpr std::chrono::milliseconds kRetryAfter{2000};

// 128 random bits in hex: unique across stations without any coordination.
std::string NewAttemptId() {
  static std::mutex mutex;
  static std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       static_cast<unsigned>(Clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  std::lock_guard lock(mutex);
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx",
                static_cast<unsigned long long>(generator()),
                static_cast<unsigned long long>(generator()));
  return text;
}

std::unique_ptr<RecordDatabase> OpenDatabase(const std::string& target, std::string* error) {
  if (KindOfStore(target) == StoreKind::kSqlite) {
    return OpenSqliteDatabase(target.substr(std::string_view("sqlite:").size()), error);
  }
  return OpenPostgresDatabase(target, error);
}

class DatabaseSink : public RecordSink {
 public:
  DatabaseSink(std::unique_ptr<RecordDatabase> database, std::string target, std::string station,
               ReportWriter::Notice notice)
      : database_(std::move(database)),
        shown_(MaskedTarget(target)),
        station_(std::move(station)),
        notice_(std::move(notice)) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(spoolPath_).parent_path(), ec);
    spool_ = RecordSpool::Open(spoolPath_, &spoolError_);
    if (spool_ != nullptr) {
      // What an earlier run left for this database goes first.
      std::lock_guard lock(databaseMutex_);
      std::string why;
      if (!ForwardLocked(&why)) Away(why);
    }
    forwarder_ = std::thread([this] { ForwardWhileRunning(); });
  }

  ~DatabaseSink() override {
    {
      std::lock_guard lock(wakeMutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    forwarder_.join();
  }

  bool Append(const ReportRecord& record, std::string* error) override {
    RecordRow row{NewAttemptId(), station_, CellsOf(record)};
    std::string why;
    if (!away_) {
      // The records that waited go first: the database gets them in the order they were made.
      std::lock_guard lock(databaseMutex_);
      if (ForwardLocked(&why) && database_->Insert(row, &why)) return true;
      Away(why);
    } else {
      // Away: the forwarder finds out when it is back; the worker never waits on it.
      std::lock_guard lock(stateMutex_);
      why = lastError_;
    }
    std::string spoolWhy;
    if (spool_ == nullptr || !spool_->Add(shown_, row, &spoolWhy)) {
      if (error != nullptr) {
        *error = why + "; the record cannot be spooled either (" +
                 (spool_ == nullptr ? spoolError_ : spoolWhy) + ")";
      }
      return false;
    }
    const long long waiting = ++backlog_;
    if (notice_) {
      notice_("record spooled in " + spoolPath_ + " (" + std::to_string(waiting) +
              " waiting): " + why + "; it is sent when the database answers");
    }
    return true;
  }

  std::string Status() override {
    const long long waiting = backlog_;
    if (waiting == 0) return "";
    return std::to_string(waiting) + " record" + (waiting == 1 ? "" : "s") + " spooled for " +
           shown_;
  }

 private:
  void Away(const std::string& why) {
    std::lock_guard lock(stateMutex_);
    lastError_ = why;
    retryAt_ = Clock::now() + kRetryAfter;
    away_ = true;
  }

  // Sends what waits in the spool, oldest first; false with *why when something still waits.
  bool ForwardLocked(std::string* why) {
    if (spool_ == nullptr) return true;
    backlog_ = std::max(0LL, spool_->Count(shown_));  // another run's, too
    if (backlog_ == 0) return true;
    const long long sent =
        spool_->Forward(shown_, [&](const RecordRow& row) { return database_->Insert(row, why); });
    backlog_ = std::max(0LL, spool_->Count(shown_));
    if (sent > 0 && notice_) {
      notice_(std::to_string(sent) + " spooled record" + (sent == 1 ? "" : "s") + " sent to " +
              shown_ + (backlog_ > 0 ? ", " + std::to_string(backlog_) + " still waiting" : ""));
    }
    if (backlog_ == 0) return true;
    if (why->empty()) *why = shown_ + ": a spooled record was not taken";
    return false;
  }

  // The one that tries the database while it is away: a running station's records reach it as
  // soon as it is back, not with the next device, and no worker waits on a connection meanwhile.
  void ForwardWhileRunning() {
    for (;;) {
      {
        std::unique_lock lock(wakeMutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; });
        if (stopping_) return;
      }
      if (!away_) continue;
      {
        std::lock_guard lock(stateMutex_);
        if (Clock::now() < retryAt_) continue;
      }
      std::lock_guard lock(databaseMutex_);
      std::string why;
      if (backlog_ == 0 && spool_ != nullptr && spool_->Count(shown_) == 0) {
        away_ = false;  // nothing waits: the next record tries the database itself
      } else if (ForwardLocked(&why)) {
        away_ = false;
      } else {
        Away(why);
      }
    }
  }

  std::unique_ptr<RecordDatabase> database_;
  const std::string shown_;  // the target without its password: also the spool's key
  const std::string station_;
  const std::string spoolPath_ = SpoolPath();
  ReportWriter::Notice notice_;
  std::unique_ptr<RecordSpool> spool_;  // safe from several threads
  std::string spoolError_;
  std::mutex databaseMutex_;  // the connection, and the order in which records reach it
  std::mutex stateMutex_;     // lastError_, retryAt_
  std::string lastError_;
  Clock::time_point retryAt_{};
  std::atomic<bool> away_{false};
  std::atomic<long long> backlog_{0};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread forwarder_;
};

}  // namespace

std::unique_ptr<RecordSink> OpenDatabaseSink(const std::string& target, const std::string& station,
                                             ReportWriter::Notice notice, std::string* error) {
  std::unique_ptr<RecordDatabase> database = OpenDatabase(target, error);
  if (database == nullptr) return nullptr;
  return std::make_unique<DatabaseSink>(std::move(database), target, station, std::move(notice));
}

bool ReadDatabase(const std::string& target, const RecordFilter& filter,
                  std::vector<RecordRow>* rows, std::string* error) {
  if (KindOfStore(target) == StoreKind::kSqlite) {
    // Reading never makes a database: a path that names none is an error, not a new empty file.
    const std::string path = target.substr(std::string_view("sqlite:").size());
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      if (error != nullptr) *error = path + ": no such database";
      return false;
    }
  }
  std::unique_ptr<RecordDatabase> database = OpenDatabase(target, error);
  return database != nullptr && database->Select(filter, rows, error);
}

}  // namespace vid::cli
