// The report's file, asked of the OS (report_file_posix.cpp, report_file_windows.cpp): opened for
// appending without blocking on what is not a regular file, locked against other processes while a
// record goes in, read back at its ends, cut back to an earlier size; and the machine's name.
// What to do with these (whole records or nothing) is the writer's, in report.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vid::cli {

class AppendFile {
 public:
  // path is UTF-8. On failure ok() is false and *error says why, starting with the path. A FIFO, a
  // device or anything else that is not a regular file is refused without waiting for a reader.
  AppendFile(const std::string& path, std::string* error);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool ok() const { return handle_ != kClosed; }
  // The lock held across processes, if no other process holds it now; never waits. The caller
  // keeps its own threads apart.
  bool TryLock();
  void Unlock();
  // The file's size now; nullopt when unknown.
  std::optional<std::uint64_t> Size();
  // Up to count bytes from offset ("" at the end or on an error).
  std::string ReadAt(std::uint64_t offset, std::size_t count);
  // Writes text at the end of the file: the count written, which is short when the disk or a size
  // limit cut it; -1 with *error when nothing could be written.
  long long Append(std::string_view text, std::string* error);
  // Cuts the file back to size (what a failed record left after it goes).
  bool Truncate(std::uint64_t size, std::string* error);
  // Flushes what was written to the disk.
  bool Sync(std::string* error);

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
