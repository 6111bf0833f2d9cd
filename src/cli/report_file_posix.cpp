// The report's file on POSIX: O_APPEND, flock, fsync.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/report_file.h"

namespace vid::cli {

AppendFile::AppendFile(const std::string& path, std::string* error) : path_(path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    if (error != nullptr) *error = path + ": not a regular file";
    return;
  }
  handle_ = fd;
}

AppendFile::~AppendFile() {
  if (ok()) close(static_cast<int>(handle_));
}

bool AppendFile::Lock(std::string* error) {
  while (flock(static_cast<int>(handle_), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (error != nullptr) *error = path_ + ": cannot lock the file: " + std::strerror(errno);
    return false;
  }
  return true;
}

void AppendFile::Unlock() {
  flock(static_cast<int>(handle_), LOCK_UN);
}

std::optional<std::uint64_t> AppendFile::Size() {
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool AppendFile::AppendAndSync(std::string_view text, std::string* error) {
  const int fd = static_cast<int>(handle_);
  // O_APPEND puts each write at the end of the file; the line is one write unless the disk fills.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error != nullptr) *error = path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The record counts once it is on the disk: a power cut after this must not lose it.
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot sync (some FUSE and network mounts) has still been given the line.
    if (errno == EINVAL || errno == EROFS) break;
    if (error != nullptr) *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string_view CsvFileStart() {
  return {};
}

std::string MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace vid::cli
