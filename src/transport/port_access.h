// Why this process may not open a serial device, and the one fix that would help: the same
// sentence under a port in `vid-arer-cli ports`, in the window's tooltip and in the reason of a
// download whose port was refused.
#pragma once

#include <string>
#include <vector>

namespace vid {

// What the system says of a device node.
struct NodeFacts {
  std::string path;
  unsigned uid = 0;
  unsigned gid = 0;
  unsigned mode = 0;  // permission bits (07777)
  std::string owner;  // user and group names, or the numbers where the database has none
  std::string group;
};

// What the system says of the user asking.
struct UserFacts {
  unsigned uid = 0;
  std::vector<unsigned> sessionGroups;  // the groups this process has (effective and supplementary)
  std::vector<unsigned> listedGroups;   // those the user database gives the user at the next login
};

// "" when the user may read and write the node by its mode; otherwise one sentence naming the node,
// what stands in the way and the fix. The fix never asks to join group root, nor a group that would
// not give access (one without read and write, or any group when the user owns the node, since the
// owner's bits then decide); there the advice is a udev rule.
std::string DiagnoseAccess(const NodeFacts& node, const UserFacts& user);

// DiagnoseAccess for path with this process's facts; "" when it may open it (access() agrees, which
// also knows root and access lists) or when path is gone (not an access question). Empty on Windows,
// where a refused port has no owner and mode to tell of.
std::string PortAccessProblem(const std::string& path);

}  // namespace vid
