// The live view's picture of the station, and the day's tally per image.
#include "cli/station_board.h"

#include <ctime>

#include "cli/json_line.h"
#include "cli/records_command.h"

namespace vid::cli {
namespace {

bool SameLocalDay(StationBoard::Clock::time_point a, StationBoard::Clock::time_point b) {
  const std::time_t ta = StationBoard::Clock::to_time_t(a);
  const std::time_t tb = StationBoard::Clock::to_time_t(b);
  std::tm da{}, db{};
#ifdef _WIN32
  localtime_s(&da, &ta);
  localtime_s(&db, &tb);
#else
  localtime_r(&ta, &da);
  localtime_r(&tb, &db);
#endif
  return da.tm_year == db.tm_year && da.tm_yday == db.tm_yday;
}

void AddOptional(JsonObject& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    object.Add(key, *value);
  } else {
    object.AddJson(key, "null");
  }
}

}  // namespace

StationBoard::StationBoard(std::string station, std::function<Clock::time_point()> now)
    : station_(std::move(station)), now_(std::move(now)) {}

void StationBoard::ChangedLocked() {
  ++version_;
  changed_.notify_all();
}

void StationBoard::OnState(const SerialPortInfo& port, const std::string& state) {
  std::lock_guard lock(mutex_);
  Port& row = ports_[port.number];
  row.name = port.name;
  row.device = port.devicePath;
  row.state = state;
  row.percent = -1;
  ChangedLocked();
}

void StationBoard::OnProgress(int number, int percent) {
  std::lock_guard lock(mutex_);
  const auto it = ports_.find(number);
  if (it == ports_.end() || it->second.percent == percent) return;
  it->second.percent = percent;
  ChangedLocked();
}

void StationBoard::OnRemoved(int number) {
  std::lock_guard lock(mutex_);
  if (ports_.erase(number) > 0) ChangedLocked();
}

void StationBoard::OnAttempt(const ReportRecord& record) {
  std::lock_guard lock(mutex_);
  for (auto& [number, row] : ports_) {
    if (row.name != record.port) continue;
    if (record.deviceId) row.deviceId = record.deviceId;
    row.lastOutcome = record.outcome;
    row.lastReason = record.reason;
  }
  // Only today's attempts are shown: those of earlier days go, or a station running for weeks
  // would keep every record it ever made.
  const Clock::time_point now = now_();
  std::erase_if(attempts_, [&](const auto& attempt) { return !SameLocalDay(attempt.first, now); });
  attempts_.push_back({record.started, RecordRow{"", station_, CellsOf(record)}});
  ChangedLocked();
}

std::string StationBoard::Json() const {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  std::string ports = "[";
  for (const auto& [number, row] : ports_) {
    JsonObject port;
    port.Add("number", number).Add("name", row.name).Add("device", row.device);
    port.Add("state", row.state);
    if (row.percent >= 0) {
      port.Add("progress", row.percent);
    } else {
      port.AddJson("progress", "null");
    }
    AddOptional(port, "device_id", row.deviceId);
    AddOptional(port, "last_outcome", row.lastOutcome);
    AddOptional(port, "last_reason", row.lastReason);
    ports += (ports.size() > 1 ? "," : "") + port.Text();
  }
  ports += "]";

  // The day's tally per image, counted as `records --summary` counts it.
  std::vector<RecordRow> today;
  for (const auto& [started, row] : attempts_) {
    if (SameLocalDay(started, now)) today.push_back(row);
  }
  std::string images = "[";
  for (const std::string& line : FormatSummary(Summarize(today), RecordsOutput::kJson)) {
    images += (images.size() > 1 ? "," : "") + line;
  }
  images += "]";

  JsonObject board;
  board.Add("station", station_).Add("time", Iso8601Utc(now)).Add("version", version_);
  board.AddJson("ports", ports).AddJson("images", images);
  return board.Text();
}

std::uint64_t StationBoard::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

std::uint64_t StationBoard::WaitForChange(std::uint64_t seen,
                                          std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, until, [&] { return closed_ || version_ != seen; });
  return version_;
}

void StationBoard::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool StationBoard::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace vid::cli
