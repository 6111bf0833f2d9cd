// The sinks that spool: a database's (each record inserted under its attempt id) and a report
// file's (a record whose lock stays held elsewhere). A record its target cannot take now goes to the
// spool, and the spool is forwarded, in order, when the target takes records again.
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

// Where a spooling sink's records go.
class Target {
 public:
  enum class Took { kTaken, kAway, kLost };
  virtual ~Target() = default;
  // kAway: not now, the spool keeps it; kLost: never (the record is lost, as without a spool).
  // retrying: the forwarder's try, which must neither wait nor speak.
  virtual Took Take(const RecordRow& row, bool retrying, std::string* why) = 0;
  // When a spooled record goes: "when the database answers".
  virtual std::string WhenBack() const = 0;
};

class DatabaseTarget : public Target {
 public:
  explicit DatabaseTarget(std::unique_ptr<RecordDatabase> database)
      : database_(std::move(database)) {}
  Took Take(const RecordRow& row, bool, std::string* why) override {
    return database_->Insert(row, why) ? Took::kTaken : Took::kAway;
  }
  std::string WhenBack() const override { return "when the database answers"; }

 private:
  std::unique_ptr<RecordDatabase> database_;
};

// A report file: only a lock held elsewhere makes a record wait; a failed write loses it whole.
class FileTarget : public Target {
 public:
  explicit FileTarget(std::unique_ptr<ReportWriter> writer) : writer_(std::move(writer)) {}
  Took Take(const RecordRow& row, bool retrying, std::string* why) override {
    switch (writer_->AppendLine(FormatCells(row.cells, writer_->format()), !retrying, why)) {
      case ReportWriter::Written::kWritten: return Took::kTaken;
      case ReportWriter::Written::kLocked: return Took::kAway;
      case ReportWriter::Written::kFailed: break;
    }
    return Took::kLost;
  }
  std::string WhenBack() const override { return "when the file's lock is free"; }

 private:
  std::unique_ptr<ReportWriter> writer_;
};

class SpoolingSink : public RecordSink {
 public:
  // key: the target in the spool; shown: in messages (no password in either).
  SpoolingSink(std::unique_ptr<Target> target, std::string key, std::string shown,
               std::string station, ReportWriter::Notice notice)
      : target_(std::move(target)),
        key_(std::move(key)),
        shown_(std::move(shown)),
        station_(std::move(station)),
        notice_(std::move(notice)) {
    // What an earlier run left for this target goes first; a spool not there yet holds nothing.
    std::error_code ec;
    if (std::filesystem::exists(spoolPath_, ec) && Spool() != nullptr) {
      std::lock_guard lock(targetMutex_);
      std::string why;
      if (!ForwardLocked(false, &why)) Away(why);
    }
    forwarder_ = std::thread([this] { ForwardWhileRunning(); });
  }

  ~SpoolingSink() override {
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
      // The records that waited go first: the target gets them in the order they were made.
      std::lock_guard lock(targetMutex_);
      if (ForwardLocked(false, &why)) {
        switch (target_->Take(row, false, &why)) {
          case Target::Took::kTaken: return true;
          case Target::Took::kLost:
            if (error != nullptr) *error = why;
            return false;
          case Target::Took::kAway: break;
        }
      }
      Away(why);
    } else {
      // Away: the forwarder finds out when it is back; the worker never waits on it.
      std::lock_guard lock(stateMutex_);
      why = lastError_;
    }
    std::string spoolWhy;
    RecordSpool* spool = Spool();
    if (spool == nullptr || !spool->Add(key_, row, &spoolWhy)) {
      if (error != nullptr) {
        std::lock_guard lock(spoolOpenMutex_);
        *error = why + "; the record cannot be spooled either (" +
                 (spool == nullptr ? spoolError_ : spoolWhy) + ")";
      }
      return false;
    }
    const long long waiting = ++backlog_;
    if (notice_) {
      notice_("record spooled in " + spoolPath_ + " (" + std::to_string(waiting) +
              " waiting): " + why + "; it is sent " + target_->WhenBack());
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

  // Made when a record first needs it: a run whose records all arrive leaves no spool behind.
  RecordSpool* Spool() {
    std::lock_guard lock(spoolOpenMutex_);
    if (spool_ == nullptr) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(spoolPath_).parent_path(), ec);
      spool_ = RecordSpool::Open(spoolPath_, &spoolError_);
    }
    return spool_.get();
  }

  // Sends what waits in the spool, oldest first; false with *why when something still waits.
  bool ForwardLocked(bool retrying, std::string* why) {
    RecordSpool* spool;
    {
      std::lock_guard lock(spoolOpenMutex_);
      spool = spool_.get();
    }
    if (spool == nullptr) return true;
    backlog_ = std::max(0LL, spool->Count(key_));  // another run's, too
    if (backlog_ == 0) return true;
    const long long sent = spool->Forward(key_, [&](const RecordRow& row) {
      return target_->Take(row, retrying, why) == Target::Took::kTaken;
    });
    backlog_ = std::max(0LL, spool->Count(key_));
    if (sent > 0 && notice_) {
      notice_(std::to_string(sent) + " spooled record" + (sent == 1 ? "" : "s") + " sent to " +
              shown_ + (backlog_ > 0 ? ", " + std::to_string(backlog_) + " still waiting" : ""));
    }
    if (backlog_ == 0) return true;
    if (why->empty()) *why = shown_ + ": a spooled record was not taken";
    return false;
  }

  // The one that tries the target while it is away: a running station's records reach it as soon
  // as it is back, not with the next device, and no worker waits on it meanwhile.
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
      std::lock_guard lock(targetMutex_);
      std::string why;
      RecordSpool* spool = Spool();
      if (backlog_ == 0 && spool != nullptr && spool->Count(key_) == 0) {
        away_ = false;  // nothing waits: the next record tries the target itself
      } else if (ForwardLocked(true, &why)) {
        away_ = false;
      } else {
        Away(why);
      }
    }
  }

  std::unique_ptr<Target> target_;
  const std::string key_;
  const std::string shown_;
  const std::string station_;
  const std::string spoolPath_ = SpoolPath();
  ReportWriter::Notice notice_;
  std::mutex spoolOpenMutex_;           // spool_ (once made, safe from several threads), spoolError_
  std::unique_ptr<RecordSpool> spool_;
  std::string spoolError_;
  std::mutex targetMutex_;  // the target, and the order in which records reach it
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
  const std::string shown = MaskedTarget(target);
  return std::make_unique<SpoolingSink>(std::make_unique<DatabaseTarget>(std::move(database)),
                                        shown, shown, station, std::move(notice));
}

std::unique_ptr<RecordSink> OpenReportFile(const std::string& path, ReportFormat format,
                                           ReportWriter::Notice notice, std::string* error,
                                           std::chrono::milliseconds lockWait) {
  std::unique_ptr<ReportWriter> writer = ReportWriter::Open(path, format, error, notice, lockWait);
  if (writer == nullptr) return nullptr;
  const std::string key = SpoolKeyOfFile(path, format);
  return std::make_unique<SpoolingSink>(std::make_unique<FileTarget>(std::move(writer)), key, path,
                                        HostName(), std::move(notice));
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
