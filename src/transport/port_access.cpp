// The access diagnosis as a pure function of the node's and the user's facts.
#include "transport/port_access.h"

#include <algorithm>
#include <cstdio>

namespace vid {
namespace {

constexpr unsigned kReadWrite = 06;  // of one class's three bits

bool Has(const std::vector<unsigned>& groups, unsigned gid) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The permission class that applies to the user, as the kernel picks it: owner, else group, else
// others; only that class's bits count.
bool ModeAllows(const NodeFacts& node, const UserFacts& user) {
  unsigned bits = node.mode;
  if (user.uid == node.uid) {
    bits >>= 6;
  } else if (Has(user.sessionGroups, node.gid)) {
    bits >>= 3;
  }
  return (bits & kReadWrite) == kReadWrite;
}

}  // namespace

std::string DiagnoseAccess(const NodeFacts& node, const UserFacts& user) {
  if (user.uid == 0 || ModeAllows(node, user)) return {};
  const std::string cannot = "this user may not open " + node.path;
  const bool groupMayOpen = (node.mode >> 3 & kReadWrite) == kReadWrite;
  // Root's group is never worth joining (it would not be safe), and membership changes nothing for
  // the owner, whose own bits decide.
  if (!groupMayOpen || node.gid == 0 || user.uid == node.uid) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", node.mode & 07777);
    return cannot + " (owner " + node.owner + ", group " + node.group + ", mode " + mode +
           "): give it a group of its own that may read and write it (a udev rule), or run as "
           "its owner";
  }
  if (Has(user.listedGroups, node.gid)) {
    return cannot + ": it belongs to group '" + node.group +
           "', which this user joined after logging in; log out and in again";
  }
  return cannot + ": it belongs to group '" + node.group + "'; run sudo usermod -aG " + node.group +
         " $USER, then log out and in again";
}

}  // namespace vid
