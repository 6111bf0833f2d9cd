// Child-process plumbing for the command-line tests.
#include "cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Starts a program with posix_spawn, drains its stdout and stderr on a background thread, and
// gives tests bounded waits for text and for the exit. Read appends to out_ and err_ under mutex_
// and signals changed_, on which WaitForOut and WaitForErr sleep. Wait reaps the child, joins the
// thread and copies the captured text into a CliResult. Helpers around this split and parse that
// output, hold a temporary folder and make test images.
extern char** environ;

namespace vid::cli::test {

std::string CliPath() {
  return VID_ARER_CLI_PATH;
}

std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::filesystem::path(VID_ARER_SOURCE_DIR) / relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string CliPortsFolder() {
  return std::filesystem::path(CliPath()).parent_path().string() + "/ports";
}

CliProcess::CliProcess(const std::vector<std::string>& args, bool errTerminal,
                       std::string program) {
  int out[2];
  int err[2] = {-1, -1};
  // On a failed setup pid_ stays -1 and no thread starts, so Wait returns at once with exit -1.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (errTerminal) {
    // The reader sees EIO on the master once the child's last descriptor of the slave closes.
    err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err[0] >= 0 && (grantpt(err[0]) != 0 || unlockpt(err[0]) != 0)) {
      close(err[0]);
      err[0] = -1;
    }
    if (err[0] >= 0) {
      err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
      // No echo and no CR LF for LF: the captured text is what the program wrote.
      termios mode{};
      if (err[1] >= 0 && tcgetattr(err[1], &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(err[1], TCSANOW, &mode);
      }
    }
  } else if (pipe2(err, O_CLOEXEC) != 0) {
    err[0] = err[1] = -1;
  }
  if (err[0] < 0 || err[1] < 0) {
    for (const int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose close-on-exec, so they survive in the child while the original
  // pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The test runner may have SIGINT ignored or blocked; the child must see it as a user would.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string path = std::move(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its own write ends: with one still open, Read would never see that stream
  // end and the joins would hang.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  pid_ = pid;
  // Started last, because Read uses outFd_ and errFd_ without the lock.
  reader_ = std::thread([this] { Read(); });
}

CliProcess::~CliProcess() {
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The join comes after the kill, which ends the streams, and before the closes, since the reader
  // still polls these descriptors.
  if (reader_.joinable()) reader_.join();
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void CliProcess::Read() {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd.fd, buffer, sizeof buffer);
      // A pipe ends with 0 and the pseudo-terminal with an error, so both count as the end. poll
      // skips a negative fd, which lets the other stream go on.
      if (n <= 0) {
        fd.fd = -1;
        --open;
        continue;
      }
      std::lock_guard lock(mutex_);
      (fd.fd == outFd_ ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  eof_ = true;
  changed_.notify_all();
}

bool CliProcess::WaitForOut(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Searches the whole text so far, so a match split over two reads is found. The end of output
  // also ends the wait, hence the second search to tell the two apart.
  return changed_.wait_for(lock, timeout, [&] {
    return out_.find(text) != std::string::npos || eof_;
  }) && out_.find(text) != std::string::npos;
}

bool CliProcess::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return err_.find(text) != std::string::npos || eof_;
  }) && err_.find(text) != std::string::npos;
}

std::string CliProcess::out() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string CliProcess::err() {
  std::lock_guard lock(mutex_);
  return err_;
}

void CliProcess::Signal(int signal) {
  // Once reaped, the pid may belong to another process.
  if (pid_ > 0 && !waited_) kill(pid_, signal);
}

CliResult CliProcess::Wait(std::chrono::milliseconds timeout) {
  CliResult result;
  if (pid_ <= 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool ended = false;
  while (!ended) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended = true;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      // On timeout ended stays false, so exit keeps -1, but the text captured so far is still
      // returned.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    } else {
      usleep(2000);
    }
  }
  waited_ = true;
  // Joined before the copy, so that output still unread when the child ended is included.
  if (reader_.joinable()) reader_.join();
  if (ended) {
    // Exit status 3 gives 3; death by SIGINT, signal 2, gives 128 + 2 = 130.
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::lock_guard lock(mutex_);
  result.out = out_;
  result.err = err_;
  return result;
}

CliResult RunCli(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  CliProcess process(args);
  return process.Wait(timeout);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Skips the line end, so "a\n\nb\n" gives "a", "" and "b", with no empty line after the last.
    start = end + 1;
  }
  return lines;
}

std::vector<Json> JsonOut(const CliResult& result) {
  return vid::test::ParseJsonLines(result.out);
}

Json ResultOf(const CliResult& result) {
  const std::vector<Json> lines = JsonOut(result);
  if (lines.empty() || TextOf(lines.back(), "event") != "result") {
    // This does not stop the test; the caller goes on with a null value.
    ADD_FAILURE() << "stdout does not end with the result event:\n" << result.out;
    return Json();
  }
  return lines.back();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vid-cli-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place. On failure path_ stays empty, which the destructor
  // checks before it removes anything.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  const std::string file = path_ + "/" + name;
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::vector<std::uint8_t> TestImage(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::uint8_t& b : bytes) {
    x = x * 1664525u + 1013904223u;
    // The remainder lies in 0 to 254; a top byte of 255 becomes 0.
    b = static_cast<std::uint8_t>((x >> 24) % 255);  // never 0xFF
  }
  return bytes;
}

}  // namespace vid::cli::test
