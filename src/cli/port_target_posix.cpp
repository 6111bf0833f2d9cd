// Port advice on POSIX: process names from /proc, the port's group from its owner.
#include <grp.h>
#include <sys/stat.h>

#include <fstream>

#include "cli/port_target_os.h"

namespace vid::cli {

std::string ProcessName(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::string GroupAdvice(const std::string& devicePath) {
  struct stat st {};
  if (devicePath.empty() || stat(devicePath.c_str(), &st) != 0) {
    return "ask for access to the port";
  }
  const group* entry = getgrgid(st.st_gid);
  const std::string name = entry != nullptr ? entry->gr_name : std::to_string(st.st_gid);
  return "add your user to the group '" + name + "' (sudo usermod -aG " + name +
         " $USER) and log in again";
}

}  // namespace vid::cli
