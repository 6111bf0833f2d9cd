// The run report: record formatting, the USB serial from sysfs, and the append-and-sync writer.
#include "cli/report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "cli/json_line.h"
#include "cli/report_file.h"

namespace vid::cli {
namespace {

// One cell: text (quoted in JSON), a bare JSON number, or unknown.
struct Cell {
  std::optional<std::string> text;
  bool number = false;
};

// A plain string is a known value even when empty: JSON shows "" for it, but null for an empty
// optional. In CSV both are an empty cell.
Cell Text(const std::string& s) {
  return {s, false};
}
Cell Text(const std::optional<std::string>& s) {
  return {s, false};
}
Cell Number(std::string digits) {
  return {std::move(digits), true};
}

// The order must match kReportFields, since FormatCells pairs names and values by position alone.
// A field added or moved here has to be added or moved there too.
std::vector<Cell> Cells(const ReportRecord& r) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", r.durationSeconds);
  return {Text(Iso8601Utc(r.started)),
          Text(r.host),
          Text(r.port),
          Text(r.device),
          Text(r.usbSerial),
          Text(r.protocol),
          Number(std::to_string(r.baud)),
          Number(std::to_string(r.attempt)),
          Text(r.runningMode),
          Text(r.deviceId),
          Text(r.partition),
          Text(r.image),
          Number(std::to_string(r.imageSize)),
          Text(r.imageSha256),
          Text(r.outcome),
          Number(std::to_string(r.exitCode)),
          Text(r.reason),
          Number(std::to_string(r.bytesSent)),
          Number(duration),
          Text(r.verify)};
}

std::string CsvCell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::optional<std::string> FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // An empty file fails in getline and gives nullopt, as a file that does not open does; a blank
  // first line gives an empty string.
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

std::optional<ReportFormat> ParseReportFormat(std::string_view text) {
  if (text == "json") return ReportFormat::kJsonLines;
  if (text == "csv") return ReportFormat::kCsv;
  return std::nullopt;
}

std::optional<ReportFormat> ReportFormatOfName(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: /srv/run.1/log has no extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string extension;
  for (const char c : path.substr(dot + 1)) {
    // tolower is undefined for negative values, which a plain char may hold for bytes outside
    // ASCII.
    extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (extension == "csv") return ReportFormat::kCsv;
  if (extension == "jsonl" || extension == "json") return ReportFormat::kJsonLines;
  return std::nullopt;
}

ReportContent ReportContentOf(std::string_view head) {
  // A UTF-8 byte order mark may stand before the first record or header and is not content.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  // Blank text counts as empty, as does a byte order mark with nothing behind it.
  if (first == std::string_view::npos) return ReportContent::kEmpty;
  head.remove_prefix(first);
  if (head.front() == '{') return ReportContent::kJsonLines;
  // The comma is part of the comparison, so a word that merely begins with the first field's name
  // is not taken for the header.
  const std::string firstField = std::string(kReportFields[0]) + ",";
  if (head.substr(0, firstField.size()) == firstField) return ReportContent::kCsv;
  return ReportContent::kOther;
}

std::string Iso8601Utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds to the earlier value even before 1970, so the time of day is never negative: 1 ms
  // before the epoch falls on day -1 and gives 1969-12-31T23:59:59.999Z.
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss clock(ms - day);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return text;
}

RecordCells CellsOf(const ReportRecord& record) {
  RecordCells out;
  // The cells belong to a temporary list, so their texts can be moved out. The number flags are
  // dropped here; FormatCells gets them back by position.
  for (Cell& cell : Cells(record)) out.push_back(std::move(cell.text));
  return out;
}

bool IsNumberField(std::size_t field) {
  // Built once, on first use, from a default record: whether a cell is a number depends on its
  // place in Cells, not on its value, so the two cannot drift apart.
  static const std::vector<bool> numbers = [] {
    std::vector<bool> out;
    for (const Cell& cell : Cells(ReportRecord{})) out.push_back(cell.number);
    return out;
  }();
  // A position past the last field is no number rather than an error.
  return field < numbers.size() && numbers[field];
}

std::string FormatReportRecord(const ReportRecord& record, ReportFormat format) {
  return FormatCells(CellsOf(record), format);
}

std::string FormatCells(const RecordCells& values, ReportFormat format) {
  std::vector<Cell> cells;
  // values must not hold more cells than kReportFields has names, because the JSON branch looks up
  // a name for each.
  for (std::size_t i = 0; i < values.size(); ++i) cells.push_back({values[i], IsNumberField(i)});
  std::string line;
  if (format == ReportFormat::kCsv) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += ',';
      // An unknown value leaves nothing between its commas, so the columns keep their places.
      if (cells[i].text) line += CsvCell(*cells[i].text);
    }
    return line;
  }
  line = "{";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ',';
    line += JsonQuote(kReportFields[i]);
    line += ':';
    if (!cells[i].text) {
      line += "null";
    } else {
      // A number goes in as its text stands, unchecked, so it must already be a valid JSON number.
      line += cells[i].number ? *cells[i].text : JsonQuote(*cells[i].text);
    }
  }
  return line + "}";
}

std::string CsvHeader() {
  std::string line;
  for (const char* field : kReportFields) {
    if (!line.empty()) line += ',';
    line += field;
  }
  return line;
}

// Finds the serial by climbing the sysfs tree from the tty's device. A path that does not resolve
// gives nullopt; for a tty at .../1-4/1-4:1.0/ttyUSB0 the climb passes 1-4:1.0 and ends at 1-4,
// where idVendor stands. sysRoot replaces the root of the tree.
std::optional<std::string> UsbSerialOf(const std::string& devicePath, const std::string& sysRoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A ports-folder link names its tty only through the link.
  const fs::path resolved = fs::canonical(devicePath, ec);
  if (ec) return std::nullopt;
  // The root is resolved too, since the loop compares it with a resolved path to know where to
  // stop.
  const fs::path root = fs::canonical(sysRoot, ec);
  if (ec) return std::nullopt;
  fs::path at = fs::canonical(root / "class/tty" / resolved.filename() / "device", ec);
  if (ec) return std::nullopt;
  // Up from the tty's device (the USB interface, or the adapter's port below it) to the first
  // folder that is a USB device: it has idVendor, and serial when the device reports one.
  for (; at.has_relative_path() && at != root && at != at.parent_path(); at = at.parent_path()) {
    if (!fs::exists(at / "idVendor", ec)) continue;
    const std::optional<std::string> serial = FirstLine((at / "serial").string());
    // The search ends at the first USB device even if it has no serial; climbing on would report
    // the serial of the hub above it.
    if (!serial || serial->empty()) return std::nullopt;
    return serial;
  }
  return std::nullopt;
}

void NoticeRelay::Say(const std::string& text) {
  // The lock is held while the target runs, so once SetTarget returns on another thread, the
  // former target is no longer being called.
  std::lock_guard lock(mutex_);
  if (target_) {
    target_(text);
  } else {
    // The line is put together first and written with one call, so that its parts stay together.
    const std::string line = "warning: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void NoticeRelay::SetTarget(std::function<void(const std::string&)> target) {
  std::lock_guard lock(mutex_);
  // An empty function is allowed and sends later notices to stderr.
  target_ = std::move(target);
}

std::string HostName() {
  return MachineName();
}

ReportWriter::ReportWriter(std::unique_ptr<AppendFile> file, std::string path, ReportFormat format,
                           Notice notice, std::chrono::milliseconds lockWait)
    : file_(std::move(file)),
      path_(std::move(path)),
      format_(format),
      notice_(std::move(notice)),
      lockWait_(lockWait) {}

ReportWriter::~ReportWriter() = default;

// Opens the file, checks that it holds records of the same format, and starts an empty CSV file
// with its header. The lock is given back before returning; appends take it anew for each line.
std::unique_ptr<ReportWriter> ReportWriter::Open(const std::string& path, ReportFormat format,
                                                 std::string* error, Notice notice,
                                                 std::chrono::milliseconds lockWait) {
  auto file = std::make_unique<AppendFile>(path, error);
  if (!file->ok()) return nullptr;
  std::unique_ptr<ReportWriter> writer(
      new ReportWriter(std::move(file), path, format, std::move(notice), lockWait));
  // Under the lock, so that of two runs starting on one new file only one writes the header, and
  // the other sees it.
  std::lock_guard lock(writer->mutex_);
  // A file that holds something already only needs its head read, which appends never change: a
  // lock held elsewhere is then the records' business (they wait, or go to the spool).
  bool locked = writer->file_->TryLock();
  std::optional<std::uint64_t> size = writer->file_->Size();
  // An empty file, or one whose size is unknown, may need a header, and that needs the lock. The
  // size is read again after the wait, because the other process may have written the header
  // meanwhile.
  if (!locked && !(size && *size > 0)) {
    if (!writer->LockWithin(error)) return nullptr;
    locked = true;
    size = writer->file_->Size();
  }
  const ReportContent content =
      ReportContentOf(size && *size > 0 ? writer->file_->ReadAt(0, 256) : std::string());
  bool ok = true;
  const char* wanted = format == ReportFormat::kCsv ? "CSV" : "JSON lines";
  // Mixing formats would spoil the file for its readers, so a mismatch refuses the file and leaves
  // it unchanged.
  if (content == ReportContent::kOther ||
      (content == ReportContent::kCsv && format != ReportFormat::kCsv) ||
      (content == ReportContent::kJsonLines && format != ReportFormat::kJsonLines)) {
    if (error != nullptr) {
      *error = path + ": holds " +
               (content == ReportContent::kCsv         ? std::string("CSV records")
                : content == ReportContent::kJsonLines ? std::string("JSON-lines records")
                                                       : std::string("no records of this tool")) +
               "; " + wanted + " records are not appended to it (--report-format, or another file)";
    }
    ok = false;
  } else if (content == ReportContent::kEmpty && format == ReportFormat::kCsv && size == 0u) {
    // Reached only with the lock held, as a size of 0 forced it above. A file holding just blanks
    // is left without a header. The 0 is the size to cut back to if the write fails.
    ok = writer->AppendWhole(std::string(CsvFileStart()) + CsvHeader() + "\n", 0, error);
  }
  if (locked) writer->file_->Unlock();
  if (!ok) return nullptr;
  return writer;
}

bool ReportWriter::LockWithin(std::string* error) {
  if (file_->TryLock()) return true;
  // Rounded up to whole seconds for the message: 1500 ms reads as 2 s.
  const std::string wait = std::to_string((lockWait_.count() + 999) / 1000) + " s";
  if (notice_) notice_(path_ + " is locked by another process: waiting up to " + wait);
  // The steady clock keeps the wait right when the system time is changed. With a lockWait of 0
  // the loop does not run, and the one try above decides.
  const auto until = std::chrono::steady_clock::now() + lockWait_;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (file_->TryLock()) return true;
  }
  if (error != nullptr) *error = path_ + ": locked by another process for " + wait;
  return false;
}

// The caller must hold the file lock and pass the file's present size: it tells where the last
// byte is and where to cut back to.
bool ReportWriter::AppendWhole(const std::string& text, std::uint64_t size, std::string* error) {
  std::string whole;
  if (size > 0 && file_->ReadAt(size - 1, 1) != "\n") {
    // A run cut off in the middle of a line (before records went in whole): the new record starts
    // on a line of its own, and the cut line stays as it is for whoever reads it.
    whole = "\n";
    if (notice_) {
      notice_(path_ + ": its last line had no line end (cut off earlier); ended it before the record");
    }
  }
  whole += text;
  std::string why;
  const long long written = file_->Append(whole, &why);
  // Success needs both the full length written and the sync; a record that was written but not
  // synced is treated as failed and cut out again.
  if (written == static_cast<long long>(whole.size()) && file_->Sync(&why)) return true;
  if (why.empty()) why = path_ + ": written short";
  // Whatever part went in goes again: the file is as it was before this record.
  std::string cut;
  // Cuts back after a partial or failed write as well as a failed sync. With size 100 and 20 of 51
  // bytes written, the file returns to 100, which also removes a line end added above.
  if (written != 0 && !file_->Truncate(size, &cut)) why += "; cutting it back failed: " + cut;
  if (error != nullptr) *error = why;
  return false;
}

bool ReportWriter::Append(const ReportRecord& record, std::string* error) {
  // A lock that stayed taken and a failed write both come back as false; a caller that must tell
  // them apart uses AppendLine.
  return AppendLine(FormatReportRecord(record, format_), true, error) == Written::kWritten;
}

ReportWriter::Written ReportWriter::AppendLine(const std::string& line, bool wait,
                                               std::string* error) {
  // The mutex orders the threads of this process, the file lock the processes. The mutex is held
  // through the wait for the lock, so other threads queue behind it.
  std::lock_guard lock(mutex_);
  // Without wait there is a single try and no notice, and kLocked tells the caller that nothing
  // was written and the line can be sent later.
  if (wait ? !LockWithin(error) : !file_->TryLock()) {
    if (!wait && error != nullptr) *error = path_ + ": locked by another process";
    return Written::kLocked;
  }
  // Read under the lock, since another process may have appended since the last record; an older
  // size would make a cut-back remove its lines.
  const std::optional<std::uint64_t> size = file_->Size();
  bool ok = false;
  if (!size) {
    if (error != nullptr) *error = path_ + ": its size cannot be read";
  } else {
    ok = AppendWhole(line + "\n", *size, error);
  }
  // Every path that got the lock comes through here, failed ones included, so other processes are
  // not kept waiting.
  file_->Unlock();
  return ok ? Written::kWritten : Written::kFailed;
}

}  // namespace vid::cli
