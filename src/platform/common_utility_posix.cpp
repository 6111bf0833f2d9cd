// The common utility library's POSIX side: whole-file reads with open/read (binary by nature), file
// tests and the thread stack size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "platform/common_utility.h"
#include "platform/common_utility_os.h"
#include "platform/text.h"

namespace {

std::optional<std::string> NarrowPath(const char16_t* path) {
  if (path == nullptr) return std::nullopt;
  return vid::Utf16ToUtf8(std::u16string_view(path, vid::WideLength(path)));
}

}  // namespace

std::size_t vid::detail::ThreadStackBytes(int requested) {
  const long page = sysconf(_SC_PAGESIZE);
  std::size_t size = static_cast<std::size_t>(requested);
  if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
  if (page > 0) {
    const auto p = static_cast<std::size_t>(page);
    size = (size + p - 1) / p * p;
  }
  return size;
}

// ---- files ----

int ReadFileDataW(const char16_t* path, std::uint8_t** data) {
  if (data == nullptr) return 0;
  *data = nullptr;
  const std::optional<std::string> narrow = NarrowPath(path);
  if (!narrow || narrow->empty()) return 0;
  // O_NONBLOCK so that a FIFO or a tty at that path cannot hang the open; regular files ignore it.
  const int fd = open(narrow->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size > std::numeric_limits<std::int32_t>::max()) {
    close(fd);
    return 0;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  auto* buffer = new (std::nothrow) std::uint8_t[size];
  if (buffer == nullptr) {
    close(fd);
    return 0;
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      delete[] buffer;
      close(fd);
      return 0;
    }
    if (n == 0) break;  // the file shrank while we read it
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  if (done == 0) {
    delete[] buffer;
    return 0;
  }
  *data = buffer;
  return static_cast<int>(done);
}

int IsFileExistW(const char16_t* path) {
  const std::optional<std::string> narrow = NarrowPath(path);
  if (!narrow || narrow->empty()) return 0;
  struct stat st {};
  return stat(narrow->c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
