// Who holds a port on Linux: the processes whose open descriptors in /proc name its device.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "transport/port_list.h"
#include "transport/port_sources_linux.h"

namespace vid {
namespace {

// A process id: digits only, as /proc names its folders.
bool IsPid(const std::string& name) {
  // At most nine digits keep the later std::stoi within int: 999999999 still fits, while a longer
  // name could overflow and throw.
  return !name.empty() && name.size() <= 9 && name[0] != '0' &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string ProcessName(int pid) {
  // A process that has ended by now leaves the stream unopened, so the name stays "".
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

// An empty result does not prove the port free: a process whose fd folder cannot be listed is
// passed over silently.
std::vector<int> FindProcessesUsing(const std::string& devicePath) {
  std::vector<int> pids;
  struct stat target {};
  if (stat(devicePath.c_str(), &target) != 0) return pids;
  const pid_t self = getpid();
  for (const std::string& entry : port_sources::ListDirectory("/proc")) {
    if (!IsPid(entry) || std::stoi(entry) == self) continue;
    const std::string fdDir = "/proc/" + entry + "/fd";
    for (const std::string& fd : port_sources::ListDirectory(fdDir)) {
      const std::string link = fdDir + "/" + fd;
      char text[PATH_MAX];
      const ssize_t n = readlink(link.c_str(), text, sizeof text);
      // readlink adds no terminating zero, so text is judged by its first character alone and
      // never used as a string.
      if (n <= 0 || text[0] != '/') continue;  // sockets, pipes and anonymous inodes
      struct stat st {};
      if (stat(link.c_str(), &st) != 0) continue;
      // Character devices match by device number, so a second node for the same tty counts too;
      // anything else must be the same inode on the same file system.
      const bool same = S_ISCHR(target.st_mode)
                            ? S_ISCHR(st.st_mode) && st.st_rdev == target.st_rdev
                            : st.st_dev == target.st_dev && st.st_ino == target.st_ino;
      if (same) {
        pids.push_back(std::stoi(entry));
        // One match is enough, and stopping here lists each pid once however many descriptors it
        // has.
        break;
      }
    }
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::string DescribePortHolders(const std::string& devicePath) {
  std::string holders;
  for (const int pid : FindProcessesUsing(devicePath)) {
    if (!holders.empty()) holders += ", ";
    const std::string name = ProcessName(pid);
    holders += "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
  }
  return holders;
}

}  // namespace vid
