// The report's file on POSIX: O_APPEND, opened without blocking, flock, ftruncate, fsync.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/report_file.h"

namespace vid::cli {

AppendFile::AppendFile(const std::string& path, std::string* error) : path_(path) {
  // O_NONBLOCK: a FIFO would otherwise hold the open until a reader comes, maybe for ever. Read
  // access is for the last byte (a cut line) and the first line (the format already there).
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    // ENXIO: a FIFO without a reader, a device without its driver.
    if (error != nullptr) {
      *error = path + ": " + (errno == ENXIO ? std::string("not a regular file") : std::strerror(errno));
    }
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    if (error != nullptr) *error = path + ": not a regular file";
    return;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
}

AppendFile::~AppendFile() {
  if (ok()) close(static_cast<int>(handle_));
}

bool AppendFile::TryLock() {
  for (;;) {
    if (flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void AppendFile::Unlock() {
  flock(static_cast<int>(handle_), LOCK_UN);
}

std::optional<std::uint64_t> AppendFile::Size() {
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string AppendFile::ReadAt(std::uint64_t offset, std::size_t count) {
  std::string out(count, '\0');
  ssize_t n;
  do {
    n = pread(static_cast<int>(handle_), out.data(), count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

long long AppendFile::Append(std::string_view text, std::string* error) {
  const int fd = static_cast<int>(handle_);
  // O_APPEND puts each write at the end of the file; the text is one write unless the disk fills.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error != nullptr) *error = path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      return done > 0 ? static_cast<long long>(done) : -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

bool AppendFile::Truncate(std::uint64_t size, std::string* error) {
  while (ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    if (error != nullptr) *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool AppendFile::Sync(std::string* error) {
  while (fsync(static_cast<int>(handle_)) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot sync (some FUSE and network mounts) has still been given the text.
    if (errno == EINVAL || errno == EROFS) return true;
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
