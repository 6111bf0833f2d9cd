// The run report: record formatting, the USB serial from sysfs, and the append-and-sync writer.
#include "cli/report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cli/json_line.h"

namespace vid::cli {
namespace {

// One cell: text (quoted in JSON), a bare JSON number, or unknown.
struct Cell {
  std::optional<std::string> text;
  bool number = false;
};

Cell Text(const std::string& s) {
  return {s, false};
}
Cell Text(const std::optional<std::string>& s) {
  return {s, false};
}
Cell Number(std::string digits) {
  return {std::move(digits), true};
}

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

std::string Iso8601Utc(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis.count()));
  return text;
}

std::string FormatReportRecord(const ReportRecord& record, ReportFormat format) {
  const std::vector<Cell> cells = Cells(record);
  std::string line;
  if (format == ReportFormat::kCsv) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += ',';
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

std::optional<std::string> UsbSerialOf(const std::string& devicePath, const std::string& sysRoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A ports-folder link names its tty only through the link.
  const fs::path resolved = fs::canonical(devicePath, ec);
  if (ec) return std::nullopt;
  const fs::path root = fs::canonical(sysRoot, ec);
  if (ec) return std::nullopt;
  fs::path at = fs::canonical(root / "class/tty" / resolved.filename() / "device", ec);
  if (ec) return std::nullopt;
  // Up from the tty's device (the USB interface, or the adapter's port below it) to the first
  // folder that is a USB device: it has idVendor, and serial when the device reports one.
  for (; at.has_relative_path() && at != root && at != at.parent_path(); at = at.parent_path()) {
    if (!fs::exists(at / "idVendor", ec)) continue;
    const std::optional<std::string> serial = FirstLine((at / "serial").string());
    if (!serial || serial->empty()) return std::nullopt;
    return serial;
  }
  return std::nullopt;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::unique_ptr<ReportWriter> ReportWriter::Open(const std::string& path, ReportFormat format,
                                                 std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    if (error != nullptr) *error = path + ": not a regular file";
    return nullptr;
  }
  std::unique_ptr<ReportWriter> writer(new ReportWriter(fd, path, format));
  if (format == ReportFormat::kCsv) {
    // Under the lock, so that of two runs starting on one new file only one writes the header.
    std::lock_guard lock(writer->mutex_);
    flock(fd, LOCK_EX);
    const bool empty = fstat(fd, &st) == 0 && st.st_size == 0;
    const bool written = !empty || writer->WriteLocked(CsvHeader() + "\n", error);
    flock(fd, LOCK_UN);
    if (!written) return nullptr;
  }
  return writer;
}

ReportWriter::~ReportWriter() {
  close(fd_);
}

bool ReportWriter::WriteLocked(const std::string& line, std::string* error) {
  // O_APPEND puts each write at the end of the file; the line is one write unless the disk fills.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error != nullptr) *error = path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The record counts once it is on the disk: a power cut after this line must not lose it.
  while (fsync(fd_) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot sync (a pipe-like target was refused at open) has still got it.
    if (errno == EINVAL || errno == EROFS) break;
    if (error != nullptr) *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool ReportWriter::Append(const ReportRecord& record, std::string* error) {
  const std::string line = FormatReportRecord(record, format_) + "\n";
  std::lock_guard lock(mutex_);
  flock(fd_, LOCK_EX);
  const bool ok = WriteLocked(line, error);
  flock(fd_, LOCK_UN);
  return ok;
}

}  // namespace vid::cli
