// Runs of the real programs: virtual devices as vid-arer-sim processes, downloads through
// vid-arer-cli (one port or several at once), and the window's event-path benchmark.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/harness.h"

namespace vid::bench {

// A vid-arer-sim process; stopped (SIGTERM, then waited for) when this goes away.
class SimProcess {
 public:
  SimProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  bool ok() const { return !slavePath_.empty(); }
  const std::string& slavePath() const { return slavePath_; }

 private:
  pid_t pid_ = -1;
  std::string slavePath_;
};

struct ProgramRun {
  bool started = false;
  int exitStatus = -1;  // -1: killed or not started
  double wall = 0;      // seconds
  CpuTime cpu;          // of the program and its children
  std::string output;   // stdout, when kept
};

// Runs program with arguments, stdin from /dev/null, stderr discarded; stdout kept when
// keepOutput (else discarded). Killed after timeoutSeconds.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      bool keepOutput, double timeoutSeconds,
                      const std::vector<std::string>& environment = {});

}  // namespace vid::bench
