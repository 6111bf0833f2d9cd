// The run report: record formatting, the USB serial from sysfs, and the append-and-sync writer.
#include "cli/report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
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
  using namespace std::chrono;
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
  return MachineName();
}

ReportWriter::ReportWriter(std::unique_ptr<AppendFile> file, std::string path, ReportFormat format)
    : file_(std::move(file)), path_(std::move(path)), format_(format) {}

ReportWriter::~ReportWriter() = default;

std::unique_ptr<ReportWriter> ReportWriter::Open(const std::string& path, ReportFormat format,
                                                 std::string* error) {
  auto file = std::make_unique<AppendFile>(path, error);
  if (!file->ok()) return nullptr;
  std::unique_ptr<ReportWriter> writer(new ReportWriter(std::move(file), path, format));
  if (format == ReportFormat::kCsv) {
    // Under the lock, so that of two runs starting on one new file only one writes the header.
    std::lock_guard lock(writer->mutex_);
    if (!writer->file_->Lock(error)) return nullptr;
    const bool empty = writer->file_->Size() == std::uint64_t{0};
    const bool written =
        !empty ||
        writer->file_->AppendAndSync(std::string(CsvFileStart()) + CsvHeader() + "\n", error);
    writer->file_->Unlock();
    if (!written) return nullptr;
  }
  return writer;
}

bool ReportWriter::Append(const ReportRecord& record, std::string* error) {
  const std::string line = FormatReportRecord(record, format_) + "\n";
  std::lock_guard lock(mutex_);
  if (!file_->Lock(error)) return false;
  const bool ok = file_->AppendAndSync(line, error);
  file_->Unlock();
  return ok;
}

}  // namespace vid::cli
