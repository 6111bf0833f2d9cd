// The real vid-arer-cli without a device: help, version, usage errors, ports that do not exist or
// are held, and the port list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli_process.h"

namespace vid::cli::test {
namespace {

// Runs the command-line tool as a child process and checks its exit status, its stderr text and
// its JSON output. Most tests walk a table of argument lists, and the error tables run each row
// twice, plain and with --json, so that both forms must tell the same error. Status 2 stands for
// wrong usage or input and 3 for a port that cannot be opened. The last two tests need a real
// terminal device, which Pty supplies, and one of them also forks a process that holds it locked.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A pseudo-terminal pair; the slave is what the tool opens.
struct Pty {
  Pty() {
    // The master stays open for the life of the object, which keeps the slave's path usable. If a
    // step fails, slave stays empty, and the tests assert on that before going on.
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
  // Each row asks one command for its help and looks for a text that belongs to that command, so a
  // general help page given for all of them would not pass.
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
  const std::string fifo = dir.path() + "/fifo.bin";
  // Opening a FIFO for reading normally blocks until a writer comes. The tool has to refuse it by
  // its type, or the run would last until RunCli's timeout and give -1 instead of 2.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One byte more than the loaders' 32-bit signed sizes reach; sparse, so it costs no disk.
  const std::string huge = dir.path() + "/huge.bin";
  // truncate does not create a file, so Write first makes one of a single byte, which is then
  // extended to 2147483648 bytes.
  ASSERT_EQ(truncate(dir.Write("huge.bin", {1}).c_str(), 0x80000000LL), 0);
  const std::string locked = dir.Write("locked.bin", TestImage(64));
  // Removing a file needs rights on its folder, not on the file, so TempDir can still delete this
  // one.
  chmod(locked.c_str(), 0);
  // COM999999 does not exist: had the tool gone to the port, it would have ended with 3.
  struct Case {
    std::vector<std::string> args;
    const char* err;
    const char* step;  // in the --json result line
  };
  // Several rows sit on a limit. 4294967296 is 2 to the power of 32 and would become 0 if cut to
  // 32 bits, and 115200.5 must be refused rather than rounded. The row with COM999999 and
  // com999999 expects port names to be compared without regard to case.
  std::vector<Case> cases = {
      {{}, "a command is required", "options"},
      {{"frob"}, "unknown command 'frob'", "options"},
      {{"--version2"}, "version2", "options"},
      {{"help", "frob"}, "unknown command 'frob'", "options"},
      {{"info", "-p", "COM999999", "--frobnicate"}, "frobnicate", "options"},
      {{"info", "-p", "COM999999", "-b", "115200.5"}, "from 1 to 2147483647", "options"},
      {{"download", "-p", "COM999999"}, "FILE", "options"},
      {{"download", "-p", "COM999999", "--protocol", "xmodem", image}, "xmodem", "options"},
      {{"download", "-p", "COM999999", "--lang", "FR", image}, "FR", "options"},
      {{"download", "-p", "COM999999", "--partition", "App2", image}, "App2", "options"},
      {{"download", "-p", "COM999999", "--protocol", "push", "--partition", "App0", image},
       "--partition",
       "options"},
      {{"download", "-p", "COM999999", "-b", "4294967296", image},
       "from 1 to 2147483647",
       "options"},
      {{"download", "-p", "COM999999", "-p", "com999999", image}, "given before", "options"},
      {{"download", "-p", "COM999999", dir.path() + "/missing.bin"},
       "Failed to open the bin file, please check the directory!",
       "read-file"},
      {{"download", "-p", "COM999999", empty}, "Bin file error!", "read-file"},
      {{"download", "-p", "COM999999", "--lang", "CHS", empty}, "bin文件错误！", "read-file"},
      {{"download", "-p", "COM999999", dir.path()}, "not a regular file", "read-file"},
      {{"download", "-p", "COM999999", fifo}, "not a regular file", "read-file"},
      {{"download", "-p", "COM999999", huge}, "larger than 2 GiB", "read-file"},
  };
  // The superuser reads any file: the unreadable one is a case only for other users.
  if (geteuid() != 0) {
    cases.push_back({{"download", "-p", "COM999999", locked}, "Permission denied", "read-file"});
  }
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    // The same arguments run twice. In the plain form the error goes to stderr and stdout must
    // stay empty; in the second it must also be in the result line.
    const CliResult plain = RunCli(c.args);
    EXPECT_EQ(plain.exit, 2) << plain.err;
    EXPECT_TRUE(Contains(plain.err, c.err)) << plain.err;
    EXPECT_EQ(plain.out, "");

    // With --json the result line still comes, last and alone on stdout.
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const CliResult json = RunCli(args);
    EXPECT_EQ(json.exit, 2) << json.err;
    EXPECT_EQ(Lines(json.out).size(), 1u) << json.out;
    Json line = ResultOf(json);
    EXPECT_EQ(line["ok"], false) << json.out;
    EXPECT_EQ(line["exit"], 2);
    EXPECT_EQ(line["step"], c.step);
    // The JSON error has to contain the same text as stderr, so one expected string in the table
    // serves both runs.
    EXPECT_TRUE(Contains(TextOf(line, "error"), c.err)) << line;
  }
}

// The parser's own texts never reach the user: each error says in plain words what was wrong, then
// the usage of the command it was given to.
TEST(CliProgram, ParseErrorsSayWhatWasWrongAndShowTheUsage) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(64));
  const struct {
    std::vector<std::string> args;
    const char* error;
    // The usage is compared as a prefix after the program's name, so a row need not repeat the
    // whole line.
    const char* usage;  // how the usage line starts ("" for the program's)
  } cases[] = {
      {{}, "a command is required: ports, info, download, station, records or help", ""},
      {{"info", "-p", "COM999999", "-p", "COM999998"}, "--port is given 2 times: it takes one",
       "info [-p PORT] [-b BAUD]"},
      {{"download", "-p", "COM999999", image, "more", "most"},
       "unexpected argument 'more'; unexpected argument 'most'", "download [-p PORT ...]"},
      {{"ports", "--frob"}, "unknown option '--frob'", "ports [--json]"},
      {{"download", "-p", "COM999999"}, "FILE is missing", "download [-p PORT ...]"},
      {{"info", "-b"}, "--baud needs a value (BAUD)", "info [-p PORT]"},
      {{"download", "--retries", "many", image},
       "--retries many: expected a whole number from 0 to 100", "download [-p PORT ...]"},
      {{"download", "--protocol", "xmodem", image},
       "--protocol xmodem: expected one of command, pull, push", "download [-p PORT ...]"},
      {{"station", "--once", "0", image}, "--once 0: expected a whole number from 1 to 1000000",
       "station [-b BAUD]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const CliResult plain = RunCli(c.args);
    EXPECT_EQ(plain.exit, 2);
    const std::vector<std::string> err = Lines(plain.err);
    // The shortest valid output is the error, the usage and the closing hint. This stops the test
    // if there are fewer, since err[0] and err[1] are read next.
    ASSERT_GE(err.size(), 3u) << plain.err;
    EXPECT_EQ(err[0], std::string("error: ") + c.error);
    // Lines between the usage and the closing hint continue the usage and must be indented by four
    // spaces. With exactly three lines there are none and the loop does not run.
    for (std::size_t i = 2; i + 1 < err.size(); ++i) EXPECT_EQ(err[i].rfind("    ", 0), 0u);
    const std::string command = c.args.empty() ? "" : c.args[0];
    if (command.empty()) {
      EXPECT_EQ(err[1].rfind("usage: vid-arer-cli COMMAND", 0), 0u) << err[1];
      EXPECT_EQ(err.back(), "Run 'vid-arer-cli help' for the commands.");
    } else {
      EXPECT_EQ(err[1].rfind(std::string("usage: vid-arer-cli ") + c.usage, 0), 0u) << err[1];
      EXPECT_EQ(err.back(),
                "Run 'vid-arer-cli help " + command + "' for its options and examples.");
    }
    std::vector<std::string> args = c.args;
    // The option goes right after the command, not at the end, where an option lacking its value
    // could take it: "info -b" becomes "info --json -b", and -b still has none. Without a command
    // it is the sole argument.
    args.insert(args.empty() ? args.end() : args.begin() + 1, "--json");
    const CliResult json = RunCli(args);
    EXPECT_EQ(json.exit, 2);
    EXPECT_EQ(ResultOf(json)["error"], c.error);
  }
}

TEST(CliProgram, PortThatDoesNotExistExitsWith3) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(64));
  // The first two rows run the same command, because stderr must hold both the general message and
  // the reason. In all rows the port is the third argument, which the failure text below relies
  // on.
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
  const std::vector<Json> lines = JsonOut(json);
  // Compares whole objects, so a note with another member or a different text does not count as a
  // match.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      Json::parse(R"({"event":"note","text":"Failed to open the port device!"})")),
            lines.end())
      << json.out;
  Json line = ResultOf(json);
  EXPECT_EQ(line["exit"], 3) << line;
  EXPECT_EQ(line["step"], "open-port");
  EXPECT_TRUE(Contains(TextOf(line, "reason"), "no such port")) << line;
}

// Another process holds the port: every place a failure is told names it, from the device
// library's one text (stderr, the result line's reason, the report's record).
TEST(CliProgram, BusyPortNamesTheProcessThatHoldsIt) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  // Two pipes keep the processes in step: the holder writes one byte to ready once it has tried
  // the lock, and release keeps it alive until the test closes the write end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // The holder is a fork without an exec, so it keeps the name of the test program, which the
  // check on stderr expects beside its pid.
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    // The holder must close its own copy of the write end, or its read on release would never see
    // the end.
    close(release[1]);
    const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char done = 0;
    (void)!read(release[0], &done, 1);  // until the test closes its end
    // _exit leaves without running the exit handlers or flushing the output buffers copied from
    // the test process.
    _exit(0);
  }
  // With this copy closed, the read below returns 0 instead of blocking if the holder dies before
  // it writes.
  close(ready[1]);
  close(release[0]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(64));
  const std::string report = dir.path() + "/run.jsonl";
  const CliResult info = RunCli({"info", "-p", pty.slave});
  const CliResult download =
      RunCli({"download", "-p", pty.slave, "--json", "--report", report, image});
  close(release[1]);
  waitpid(holder, nullptr, 0);
  // Checked after the holder is released and reaped, so a failure here does not leave it running.
  ASSERT_EQ(ok, 'y');

  const std::string held = "held by process " + std::to_string(holder);
  EXPECT_EQ(info.exit, 3) << info.err;
  EXPECT_TRUE(Contains(info.err, "Failed to open the port device!")) << info.err;
  EXPECT_TRUE(Contains(info.err, held + " (cli_tests); close that program and try again"))
      << info.err;
  EXPECT_EQ(download.exit, 3) << download.err;
  const vid::test::Json result = ResultOf(download);
  EXPECT_TRUE(Contains(vid::test::TextOf(result, "reason"), held)) << result;
  std::ifstream in(report);
  std::string line;
  // The report holds JSON lines; the first is the record of this run. Its reason must carry the
  // step, the message and the holder together.
  ASSERT_TRUE(std::getline(in, line));
  const vid::test::Json record = vid::test::ParseJsonObject(line);
  EXPECT_TRUE(Contains(vid::test::TextOf(record, "reason"),
                       "open-port: Failed to open the port device!"))
      << record;
  EXPECT_TRUE(Contains(vid::test::TextOf(record, "reason"), held)) << record;
}

TEST(CliProgram, PortsListsALinkInThePortsFolder) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  std::filesystem::create_directories(CliPortsFolder());
  // A number no other test process uses at the same time.
  const int number = 100000 + static_cast<int>(getpid());
  const std::string link = CliPortsFolder() + "/COM" + std::to_string(number);
  // create_symlink fails when the name exists, so a link left by an earlier run with the same
  // process id goes first.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty.slave, link);

  const CliResult plain = RunCli({"ports"});
  const CliResult json = RunCli({"ports", "--json"});
  // Removed before the checks, so that a failed assertion cannot leave the link behind for later
  // listings.
  std::filesystem::remove(link);

  EXPECT_EQ(plain.exit, 0);
  const std::vector<std::string> lines = Lines(plain.out);
  ASSERT_FALSE(lines.empty());
  // The first text in the header must be NUMBER, with or without spaces before it.
  EXPECT_EQ(lines[0].find("NUMBER"), lines[0].find_first_not_of(' '));
  bool found = false;
  for (const std::string& line : lines) {
    // The spaces on both sides keep COM104321 from matching a longer number such as COM1043210.
    if (!Contains(line, " COM" + std::to_string(number) + " ")) continue;
    found = true;
    EXPECT_TRUE(Contains(line, std::to_string(number) + "  COM")) << line;
    EXPECT_TRUE(Contains(line, pty.slave)) << line;
    // Columns line up with the header.
    EXPECT_EQ(line.find(pty.slave), lines[0].find("DEVICE")) << line;
  }
  EXPECT_TRUE(found) << plain.out;

  EXPECT_EQ(json.exit, 0);
  int listed = 0;
  for (Json& port : JsonOut(json)) {
    if (port["number"] != number) continue;
    ++listed;
    EXPECT_EQ(port["name"], "COM" + std::to_string(number));
    EXPECT_EQ(port["path"], pty.slave);
    EXPECT_TRUE(port["description"].is_string()) << port;
  }
  // Exactly one entry is expected: 0 means the link was missed, 2 that it was listed twice.
  EXPECT_EQ(listed, 1) << json.out;
}

}  // namespace
}  // namespace vid::cli::test
