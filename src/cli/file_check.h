// Whether a path names a readable regular file of a size a download can take, asked of the OS
// (file_check_posix.cpp, file_check_windows.cpp) without blocking on a FIFO or a device.
#pragma once

#include <string>

namespace vid::cli {

enum class FileProblem { kNone, kCannotOpen, kNotRegular, kEmpty, kTooLarge };

struct FileCheck {
  FileProblem problem = FileProblem::kNone;
  std::string reason;  // the system's text, for kCannotOpen
};

// path is UTF-8.
FileCheck CheckRegularFile(const std::string& path);

}  // namespace vid::cli
