// The facts of the access diagnosis from the system: the node's owner and mode, this process's
// groups and the user database's.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transport/port_access.h"

namespace vid {
namespace {

std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

UserFacts ThisUser() {
  UserFacts user;
  user.uid = getuid();
  user.sessionGroups.push_back(getegid());
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) user.sessionGroups.push_back(groups[static_cast<std::size_t>(i)]);
  }
  // A usermod reaches only the next login: the database may list groups this session lacks.
  if (const passwd* entry = getpwuid(user.uid)) {
    int listed = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(listed));
    if (getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &listed) < 0 && listed > 0) {
      groups.resize(static_cast<std::size_t>(listed));
      getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &listed);
    }
    for (int i = 0; i < listed && i < static_cast<int>(groups.size()); ++i) {
      user.listedGroups.push_back(groups[static_cast<std::size_t>(i)]);
    }
  }
  return user;
}

}  // namespace

std::string PortAccessProblem(const std::string& path) {
  if (access(path.c_str(), R_OK | W_OK) == 0) return {};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};  // gone: not an access question
  NodeFacts node;
  node.path = path;
  node.uid = st.st_uid;
  node.gid = st.st_gid;
  node.mode = st.st_mode & 07777;
  node.owner = UserName(st.st_uid);
  node.group = GroupName(st.st_gid);
  return DiagnoseAccess(node, ThisUser());
}

}  // namespace vid
