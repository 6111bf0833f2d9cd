// The report's file, asked of the OS (report_file_posix.cpp, report_file_windows.cpp): opened for
// appending, locked against other processes while a line goes in, each line on the disk before the
// call returns; and the machine's name for the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vid::cli {

class AppendFile {
 public:
  // path is UTF-8. nullopt-like failure: ok() is false and *error says why.
  AppendFile(const std::string& path, std::string* error);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool ok() const { return handle_ != kClosed; }
  // Held across processes; the caller keeps its own threads apart. Waits while another process
  // holds it; false with *error when the system refuses it (the file is then not written).
  bool Lock(std::string* error);
  void Unlock();
  // The file's size now (under the lock: whether a header is due); nullopt when unknown.
  std::optional<std::uint64_t> Size();
  // Appends all of text at the end and flushes it to the disk; false with *error when not.
  bool AppendAndSync(std::string_view text, std::string* error);

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a descriptor, or a HANDLE
  std::string path_;
};

std::string MachineName();

// What a new CSV report starts with, before its header: on Windows a UTF-8 byte-order mark, without
// which spreadsheet programs read the file in the ANSI code page and garble non-ASCII paths;
// nothing elsewhere.
std::string_view CsvFileStart();

}  // namespace vid::cli
