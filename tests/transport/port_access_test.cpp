// The access diagnosis: a table of node owner, group and mode against the user's groups, and the
// same diagnosis from files the test makes, seen by a user who may not open them.
#include "transport/port_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vid {
namespace {

constexpr unsigned kUser = 1000;
constexpr unsigned kDialout = 20;
constexpr unsigned kOther = 1000;  // the user's own group

const std::string kUdev =
    " (owner OWNER, group GROUP, mode MODE): give it a group of its own that may read and write "
    "it (a udev rule), or run as its owner";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(DiagnoseAccess, NamesOnlyAFixThatWouldGiveAccess) {
  const struct {
    const char* what;
    unsigned uid, gid, mode;
    std::vector<unsigned> session, listed;
    unsigned userUid;
    std::string expected;  // "" may open; "udev" the udev advice; else the exact text
  } cases[] = {
      // Root's group would not be safe to join, and at 0600 no group would help anyway.
      {"root:root 0600", 0, 0, 0600, {kOther}, {kOther}, kUser, "udev"},
      {"root:root 0660: group root is never advised", 0, 0, 0660, {kOther}, {kOther}, kUser, "udev"},
      {"root:root 0600, asked by root", 0, 0, 0600, {0}, {0}, 0, ""},
      {"root:dialout 0660, not a member", 0, kDialout, 0660, {kOther}, {kOther}, kUser,
       "this user may not open /dev/ttyUSB0: it belongs to group 'dialout'; run sudo usermod -aG "
       "dialout $USER, then log out and in again"},
      {"root:dialout 0660, joined after logging in", 0, kDialout, 0660, {kOther}, {kOther, kDialout},
       kUser,
       "this user may not open /dev/ttyUSB0: it belongs to group 'dialout', which this user joined "
       "after logging in; log out and in again"},
      {"root:dialout 0660, a member", 0, kDialout, 0660, {kOther, kDialout}, {kDialout}, kUser, ""},
      {"root:dialout 0666", 0, kDialout, 0666, {kOther}, {kOther}, kUser, ""},
      // The group may only read: joining it would not give access.
      {"root:dialout 0640", 0, kDialout, 0640, {kOther}, {kOther}, kUser, "udev"},
      // A member of a group without rights gets the group's bits, not the others'.
      {"root:dialout 0606, a member", 0, kDialout, 0606, {kDialout}, {kDialout}, kUser, "udev"},
      // The owner's bits decide for the owner, whatever groups it joins.
      {"user:dialout 0060", kUser, kDialout, 0060, {kOther}, {kOther}, kUser, "udev"},
      {"user:dialout 0600", kUser, kDialout, 0600, {kOther}, {kOther}, kUser, ""},
  };
  for (const auto& c : cases) {
    NodeFacts node;
    node.path = "/dev/ttyUSB0";
    node.uid = c.uid;
    node.gid = c.gid;
    node.mode = c.mode;
    node.owner = c.uid == 0 ? "root" : "ann";
    node.group = c.gid == 0 ? "root" : "dialout";
    UserFacts user;
    user.uid = c.userUid;
    user.sessionGroups = c.session;
    user.listedGroups = c.listed;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", c.mode);
    const std::string expected =
        c.expected == "udev"
            ? "this user may not open /dev/ttyUSB0" +
                  Replace(Replace(Replace(kUdev, "OWNER", node.owner), "GROUP", node.group), "MODE",
                          mode)
            : c.expected;
    EXPECT_EQ(DiagnoseAccess(node, user), expected) << c.what;
  }
}

// Files made here, checked as a user that owns none of them: the facts the system gives lead to the
// diagnosis the table holds. As root the check runs in a child that becomes "nobody"; otherwise on
// a file this user owns and may not read.
TEST(PortAccessProblem, ReadsTheFactsOfTheNode) {
  const std::string dir = std::filesystem::temp_directory_path() / ("vid-access-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const auto make = [&](const char* name, mode_t mode) {
    const std::string path = dir + "/" + name;
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  };
  EXPECT_EQ(PortAccessProblem(dir + "/missing"), "");  // gone: not an access question
  if (getuid() != 0) {
    const std::string own = make("own", 0);
    const passwd* me = getpwuid(getuid());
    const group* mine = getgrgid(getgid());
    ASSERT_TRUE(me != nullptr && mine != nullptr);
    EXPECT_EQ(PortAccessProblem(own), "this user may not open " + own + " (owner " + me->pw_name +
                                          ", group " + mine->gr_name + ", mode 0000): give it a "
                                          "group of its own that may read and write it (a udev "
                                          "rule), or run as its owner");
    std::filesystem::remove_all(dir);
    return;
  }
  const std::string rootOnly = make("root-only", 0600);
  const std::string groupOnly = make("group-only", 0660);
  ASSERT_EQ(chown(groupOnly.c_str(), 0, kDialout), 0);
  const std::string open = make("open", 0666);
  const group* dialout = getgrgid(kDialout);
  const std::string dialoutName = dialout != nullptr ? dialout->gr_name : std::to_string(kDialout);
  const std::string expectRoot = "this user may not open " + rootOnly +
                                 " (owner root, group root, mode 0600): give it a group of its own "
                                 "that may read and write it (a udev rule), or run as its owner";
  const std::string expectGroup = "this user may not open " + groupOnly + ": it belongs to group '" +
                                  dialoutName + "'; run sudo usermod -aG " + dialoutName +
                                  " $USER, then log out and in again";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    int wrong = 0;
    wrong += PortAccessProblem(rootOnly) != expectRoot;
    wrong += (PortAccessProblem(groupOnly) != expectGroup) << 1;
    wrong += (PortAccessProblem(open) != "") << 2;
    _exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 root:root 0600, 2 root:dialout 0660, 4 0666; 100: "
                                       "could not become nobody";
}

}  // namespace
}  // namespace vid
