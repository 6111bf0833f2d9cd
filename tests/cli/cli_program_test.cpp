// The real vid-arer-cli without a device: help, version, usage errors, ports that do not exist or
// are held, and the port list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "cli_process.h"

namespace vid::cli::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A pseudo-terminal pair; the slave is what the tool opens.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  int master = -1;
  std::string slave;
};

TEST(CliProgram, HelpAndVersion) {
  const CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.exit, 0);
  EXPECT_TRUE(Contains(version.out, "vid-arer-cli V")) << version.out;

  const CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.exit, 0);
  for (const char* part : {"ports", "info", "download", "Exit status"}) {
    EXPECT_TRUE(Contains(help.out, part)) << part;
  }
  const struct {
    const char* command;
    const char* part;
  } subcommands[] = {{"ports", "--json"},
                     {"info", "vid-arer-cli info -p COM5"},
                     {"download", "--protocol"},
                     {"download", "Examples"}};
  for (const auto& s : subcommands) {
    const CliResult sub = RunCli({s.command, "--help"});
    EXPECT_EQ(sub.exit, 0) << s.command;
    EXPECT_TRUE(Contains(sub.out, s.part)) << s.command << ": " << sub.out;
  }
}

TEST(CliProgram, UsageAndInputErrorsExitWith2BeforeAnyPortIsTried) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(64));
  const std::string empty = dir.Write("empty.bin", {});
  // COM999999 does not exist: had the tool gone to the port, it would have ended with 3.
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{}, "subcommand"},
      {{"info", "-p", "COM999999", "--frobnicate"}, "frobnicate"},
      {{"info"}, "--port"},
      {{"download", "-p", "COM999999"}, "FILE"},
      {{"download", "-p", "COM999999", "--protocol", "xmodem", image}, "xmodem"},
      {{"download", "-p", "COM999999", "--lang", "FR", image}, "FR"},
      {{"download", "-p", "COM999999", "--partition", "App2", image}, "App2"},
      {{"download", "-p", "COM999999", "--protocol", "push", "--partition", "App0", image},
       "--partition"},
      {{"download", "-p", "COM999999", "-p", "com999999", image}, "given before"},
      {{"download", "-p", "COM999999", dir.path() + "/missing.bin"},
       "Failed to open the bin file, please check the directory!"},
      {{"download", "-p", "COM999999", empty}, "Bin file error!"},
      {{"download", "-p", "COM999999", "--lang", "CHS", empty}, "bin文件错误！"},
      {{"download", "-p", "COM999999", dir.path()}, "not a regular file"},
  };
  for (const auto& c : cases) {
    const CliResult result = RunCli(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(result.exit, 2) << shown << result.err;
    EXPECT_TRUE(Contains(result.err, c.err)) << shown << result.err;
    EXPECT_EQ(result.out, "") << shown;
  }
}

TEST(CliProgram, PortThatDoesNotExistExitsWith3) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(64));
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"info", "-p", "COM999999"}, "Failed to open the port device!"},
      {{"info", "-p", "COM999999"}, "no such port"},
      {{"info", "-p", dir.path() + "/ttyNone"}, "no such port"},
      {{"download", "-p", "COM999999", image}, "Failed to open the port device!"},
      {{"download", "-p", "COM999999", "--protocol", "pull", image}, "no such port"},
      {{"download", "-p", "COM999999", "--protocol", "push", "--lang", "CHS", image},
       "打开当前端口设备失败！"},
  };
  for (const auto& c : cases) {
    const CliResult result = RunCli(c.args);
    EXPECT_EQ(result.exit, 3) << c.args[2] << result.err;
    EXPECT_TRUE(Contains(result.err, c.err)) << result.err;
  }

  const CliResult json = RunCli({"info", "-p", "COM999999", "--json"});
  EXPECT_EQ(json.exit, 3);
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(Contains(json.out, R"({"event":"note","text":"Failed to open the port device!"})"));
  EXPECT_TRUE(Contains(lines.back(), R"({"event":"result","ok":false,"exit":3,"reason":")"))
      << lines.back();
}

TEST(CliProgram, BusyPortNamesTheProcessThatHoldsIt) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  const int held = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const CliResult result = RunCli({"info", "-p", pty.slave});
  close(held);
  EXPECT_EQ(result.exit, 3) << result.err;
  EXPECT_TRUE(Contains(result.err, "Failed to open the port device!")) << result.err;
  EXPECT_TRUE(Contains(result.err, "held by process " + std::to_string(getpid()) + " ("))
      << result.err;
}

TEST(CliProgram, PortsListsALinkInThePortsFolder) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  std::filesystem::create_directories(CliPortsFolder());
  // A number no other test process uses at the same time.
  const int number = 100000 + static_cast<int>(getpid());
  const std::string link = CliPortsFolder() + "/COM" + std::to_string(number);
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty.slave, link);

  const CliResult plain = RunCli({"ports"});
  const CliResult json = RunCli({"ports", "--json"});
  std::filesystem::remove(link);

  EXPECT_EQ(plain.exit, 0);
  const std::vector<std::string> lines = Lines(plain.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].find("NUMBER"), lines[0].find_first_not_of(' '));
  bool found = false;
  for (const std::string& line : lines) {
    if (!Contains(line, " COM" + std::to_string(number) + " ")) continue;
    found = true;
    EXPECT_TRUE(Contains(line, std::to_string(number) + "  COM")) << line;
    EXPECT_TRUE(Contains(line, pty.slave)) << line;
    // Columns line up with the header.
    EXPECT_EQ(line.find(pty.slave), lines[0].find("DEVICE")) << line;
  }
  EXPECT_TRUE(found) << plain.out;

  EXPECT_EQ(json.exit, 0);
  EXPECT_TRUE(Contains(json.out, "{\"number\":" + std::to_string(number) + ",\"name\":\"COM" +
                                     std::to_string(number) + "\",\"path\":\"" + pty.slave +
                                     "\",\"description\":"))
      << json.out;
}

}  // namespace
}  // namespace vid::cli::test
