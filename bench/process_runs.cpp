#include "bench/process_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace vid::bench {
namespace {

std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Spawns with stdout to outFd (or /dev/null when -1) and stderr to /dev/null.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, int outFd,
            const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = Argv(program, arguments);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reads what is there on fd within the time left, appending to out. False at end of file.
bool ReadSome(int fd, std::string& out, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  out.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  pid_ = Spawn(program, arguments, pipeFds[1], {});
  close(pipeFds[1]);
  if (pid_ < 0) {
    close(pipeFds[0]);
    return;
  }
  // The first line names the port: "- /dev/pts/N" without a ports folder.
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    if (!ReadSome(pipeFds[0], line, 100)) break;
  }
  close(pipeFds[0]);
  const auto end = line.find('\n');
  const auto space = line.find(' ');
  if (end != std::string::npos && space != std::string::npos && space < end) {
    slavePath_ = line.substr(space + 1, end - space - 1);
  }
}

SimProcess::~SimProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      bool keepOutput, double timeoutSeconds,
                      const std::vector<std::string>& environment) {
  ProgramRun run;
  int pipeFds[2] = {-1, -1};
  if (keepOutput && pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  const auto start = Clock::now();
  const pid_t pid = Spawn(program, arguments, keepOutput ? pipeFds[1] : -1, environment);
  if (keepOutput) close(pipeFds[1]);
  if (pid < 0) {
    if (keepOutput) close(pipeFds[0]);
    return run;
  }
  run.started = true;
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(timeoutSeconds));
  bool open = keepOutput;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      status = -1;
      break;
    }
    // Waiting in poll on the output (or a short sleep) keeps the wall time close: the program's
    // end is seen within a millisecond.
    if (open) {
      open = ReadSome(pipeFds[0], run.output, 1);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  run.wall = SecondsSince(start);
  if (keepOutput) {
    // The rest of the output, up to its end (bounded: a child of the program could hold the pipe).
    const auto drainEnd = Clock::now() + std::chrono::seconds(1);
    while (open && Clock::now() < drainEnd) open = ReadSome(pipeFds[0], run.output, 10);
    close(pipeFds[0]);
  }
  run.cpu = CpuOf(usage);
  if (status != -1 && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}

}  // namespace vid::bench
