// Runs the real vid-arer-cli as a child process with its stdout and stderr captured, every wait
// bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/json_lines.h"

namespace vid::cli::test {

using vid::test::Json;
using vid::test::TextOf;

// The program under test and its folder's ports directory.
std::string CliPath();
std::string CliPortsFolder();
// A file of the source tree, read whole ("" when it does not open): README.md, packaging/...
std::string SourceFile(const std::string& relative);

struct CliResult {
  int exit = -1;  // exit status; 128 + n when killed by signal n; -1 when it did not end in time
  std::string out;
  std::string err;
};

class CliProcess {
 public:
  // errTerminal: the child's stderr is a pseudo-terminal (as a user's would be), still captured.
  // program: another copy of the program (one with a ports folder of its own).
  explicit CliProcess(const std::vector<std::string>& args, bool errTerminal = false,
                      std::string program = CliPath());
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;
  // Kills the child if it still runs.
  ~CliProcess();

  bool started() const { return pid_ > 0; }
  // Waits until stdout contains text; false after timeout or when the child's output ended.
  bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout);
  bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout);
  // What stdout and stderr hold so far.
  std::string out();
  std::string err();
  void Signal(int signal);
  // Waits for the child's end (killing it after timeout) and returns what it printed.
  CliResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  void Read();

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool eof_ = false;
  bool waited_ = false;
  int exit_ = -1;
};

// Runs the CLI to its end.
CliResult RunCli(const std::vector<std::string>& args,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Lines of text without their line ends.
std::vector<std::string> Lines(const std::string& text);

// Every stdout line as a JSON object; a line that is not one fails the calling test.
std::vector<Json> JsonOut(const CliResult& result);

// The tool's last stdout line, which must be the result event (null and a failure otherwise); every
// line before it must be a JSON object too.
Json ResultOf(const CliResult& result);

// A file in a fresh temporary folder, removed with it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::string path_;
};

// count bytes of a fixed pseudo-random pattern (no long runs of 0xFF).
std::vector<std::uint8_t> TestImage(std::size_t count, std::uint32_t seed = 1);

}  // namespace vid::cli::test
