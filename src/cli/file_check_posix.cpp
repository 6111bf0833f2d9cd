// The firmware-file check on POSIX: O_NONBLOCK so that a FIFO at that path cannot hang the open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cli/file_check.h"

namespace vid::cli {

FileCheck CheckRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {FileProblem::kCannotOpen, std::strerror(errno)};
  struct stat st {};
  const int statResult = fstat(fd, &st);
  close(fd);
  if (statResult != 0 || !S_ISREG(st.st_mode)) return {FileProblem::kNotRegular, ""};
  if (st.st_size == 0) return {FileProblem::kEmpty, ""};
  if (st.st_size > INT32_MAX) return {FileProblem::kTooLarge, ""};
  return {};
}

}  // namespace vid::cli
