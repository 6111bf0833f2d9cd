// The run report (--report FILE): one record per device and attempt, appended as each attempt ends,
// as JSON lines or CSV, so that a production line knows which device got which image and how it
// went. A record reaches the disk whole before the next begins: a run killed at any point leaves
// every finished record intact and nothing rewritten.
#pragma once

#include <chrono>
#include <cstdint>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vid::cli {

enum class ReportFormat { kJsonLines, kCsv };

// "json" or "csv"; nullopt otherwise.
std::optional<ReportFormat> ParseReportFormat(std::string_view text);

// The format a report's name asks for: ".csv" CSV, ".jsonl" and ".json" JSON lines (any letter
// case); nullopt for any other name.
std::optional<ReportFormat> ReportFormatOfName(std::string_view path);

// What a report file already holds, from its first bytes (a UTF-8 byte-order mark skipped): nothing
// yet, JSON lines, this tool's CSV (its header), or something else.
enum class ReportContent { kEmpty, kJsonLines, kCsv, kOther };
ReportContent ReportContentOf(std::string_view head);

// One attempt at one device. Unknown values stay nullopt (JSON null, an empty CSV cell).
struct ReportRecord {
  std::chrono::system_clock::time_point started;
  std::string host;
  std::string port;                      // as the user or the port watcher gave it
  std::optional<std::string> device;     // the device path it opened
  std::optional<std::string> usbSerial;  // of the USB adapter or device, where sysfs knows it
  std::string protocol;                  // command, pull, push
  std::int64_t baud = 0;
  int attempt = 1;                         // 1 for the first try of a device, then 2, 3, ...
  std::optional<std::string> runningMode;  // what the query saw: "Boot loader", "App0", ...
  std::optional<std::string> deviceId;     // "0x52414452"
  std::optional<std::string> partition;    // the partition the image went to: "App0", "0x10"
  std::string image;                       // path
  std::uint64_t imageSize = 0;
  std::string imageSha256;
  std::string outcome;  // one word: ok, failed, refused, port-lost, no-port, input-error, ...
  int exitCode = 0;     // what the program's exit status would be for this attempt alone
  std::optional<std::string> reason;  // why it did not succeed, and where
  std::uint64_t bytesSent = 0;        // image bytes the device acknowledged
  double durationSeconds = 0;
  std::optional<std::string> verify;  // after --verify: "passed", or what did not match
};

// Where the attempt runner hands each finished record: the report file (ReportWriter) today, any
// other store of records behind the same call.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Keeps the record whole before it returns, or returns false with *error (when error is set).
  // Called by several workers at once.
  virtual bool Append(const ReportRecord& record, std::string* error) = 0;
  // What the store would have the user see beside the run ("3 records spooled: the database is
  // away"); "" when all is well.
  virtual std::string Status() { return ""; }
};

// The field names, in record order: the JSON keys and the CSV header.
inline constexpr const char* kReportFields[] = {
    "time",        "host",   "port",       "device",     "usb_serial",   "protocol", "baud",
    "attempt",     "running_mode", "device_id", "partition", "image", "image_size",
    "image_sha256", "outcome", "exit",      "reason",     "bytes_sent",   "duration_s", "verify"};

inline constexpr std::size_t kReportFieldCount = std::size(kReportFields);

// A record's values in kReportFields order, as text (numbers as their digits); nullopt where unknown.
// What the stores keep and what is read back from any of them.
using RecordCells = std::vector<std::optional<std::string>>;
RecordCells CellsOf(const ReportRecord& record);
// Whether a field's value is a number (a bare JSON number; an integer or real column).
bool IsNumberField(std::size_t field);
// One line of cells as FormatReportRecord makes it of a record.
std::string FormatCells(const RecordCells& cells, ReportFormat format);

// 2026-12-31T11:45:00.123Z
std::string Iso8601Utc(std::chrono::system_clock::time_point time);

// The record as one line, without the line end. CSV cells are quoted when they hold a comma, a
// quote or a line break (RFC 4180).
std::string FormatReportRecord(const ReportRecord& record, ReportFormat format);
std::string CsvHeader();

// The serial number of the USB device behind a tty ("/dev/ttyUSB0"), read from sysfs under
// sysRoot; nullopt for a tty that is not on USB (a pseudo-terminal) or a device without one.
std::optional<std::string> UsbSerialOf(const std::string& devicePath,
                                       const std::string& sysRoot = "/sys");

// This machine's name.
std::string HostName();

class AppendFile;

// Where the stores' notices go: stderr at first, the station's table while one is drawn. Any
// thread.
class NoticeRelay {
 public:
  void Say(const std::string& text);
  // nullptr: back to stderr.
  void SetTarget(std::function<void(const std::string&)> target);

 private:
  std::mutex mutex_;
  std::function<void(const std::string&)> target_;
};

// How long a record waits for a lock another process holds on the report before it is given up:
// a writer appends one line and lets go, so a lock held longer belongs to something else (an editor,
// a stuck process) and waiting on would hold the line.
inline constexpr std::chrono::milliseconds kReportLockWait{3000};

// A report file that never tears: each record goes in whole or not at all.
class ReportWriter : public RecordSink {
 public:
  // What the writer tells the user beside its result: a lock it waits for, a line it mended.
  using Notice = std::function<void(const std::string&)>;

  // Opens (creates) the file for appending; nullptr with *error when it cannot: not a regular file
  // (never waiting on a FIFO), no access, or a file holding the other format (or neither). A CSV file
  // gets its header when it is new (empty), after CsvFileStart(). Only a new file waits for a lock
  // held elsewhere.
  static std::unique_ptr<ReportWriter> Open(const std::string& path, ReportFormat format,
                                            std::string* error, Notice notice = {},
                                            std::chrono::milliseconds lockWait = kReportLockWait);
  ~ReportWriter() override;
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Appends the record as one whole line and waits until it is on the disk. Safe from several
  // threads at once, and beside other processes appending to the same file (the lines never
  // interleave). A last line left without its line end gets one first (with a notice). False with
  // *error when the lock stayed held elsewhere for lockWait, or the write or the flush failed: then
  // the file is cut back to what it was, so no part of the record stays in it.
  bool Append(const ReportRecord& record, std::string* error = nullptr) override;

  // How AppendLine ended: the line is on the disk; the lock stayed held elsewhere (nothing written,
  // the line may go in later); or the write failed and the file was cut back.
  enum class Written { kWritten, kLocked, kFailed };
  // line (without its line end) as Append writes a record. wait: for the lock, lockWait with a
  // notice; else one try only, in silence (a forwarder that tries again later).
  Written AppendLine(const std::string& line, bool wait, std::string* error);

  const std::string& path() const { return path_; }
  ReportFormat format() const { return format_; }

 private:
  ReportWriter(std::unique_ptr<AppendFile> file, std::string path, ReportFormat format,
               Notice notice, std::chrono::milliseconds lockWait);
  bool LockWithin(std::string* error);
  // Appends text after the file's end, mending a cut last line first; all of it or nothing.
  bool AppendWhole(const std::string& text, std::uint64_t size, std::string* error);

  std::unique_ptr<AppendFile> file_;
  std::string path_;
  ReportFormat format_;
  Notice notice_;
  std::chrono::milliseconds lockWait_;
  std::mutex mutex_;
};

}  // namespace vid::cli
