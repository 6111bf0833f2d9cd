// The program folder from /proc: the executable link of the process, less its file name.
#include "transport/program_folder.h"

#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

namespace vid {
namespace {

// The executable's path as the kernel reports it, or "" when /proc does not tell.
std::string ExecutablePath(std::uint32_t pid) {
  const std::string link = static_cast<pid_t>(pid) == getpid()
                               ? std::string("/proc/self/exe")
                               : "/proc/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string ProgramFolderOf(std::uint32_t pid) {
  const std::string exe = ExecutablePath(pid);
  const std::size_t slash = exe.rfind('/');
  if (exe.empty() || exe[0] != '/' || slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

}  // namespace vid
