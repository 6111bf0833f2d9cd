// The command line's parse step on any argument list (the input split on NUL bytes): it never
// crashes or lets an exception out, ends with 0 only when help or the version was asked for and
// with the usage status otherwise, and what it accepts is usable: a baud rate in range, a partition
// tag other than 0, one command, never -q with -v.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"

#if defined(__SANITIZE_ADDRESS__)
#define VID_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VID_SANITIZED 1
#endif
#endif
#ifdef VID_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The parser prints help texts and usage errors; thousands of them a second would drown the
// fuzzer's own log, so they go to /dev/null while it runs, and reports to the saved stderr.
struct Silenced {
#ifdef _WIN32
  int null = open("NUL", O_WRONLY);
#else
  int null = open("/dev/null", O_WRONLY);
#endif
  int out = dup(STDOUT_FILENO);
  int err = dup(STDERR_FILENO);
  Silenced() {
    if (null < 0 || out < 0 || err < 0) std::abort();
#ifdef VID_SANITIZED
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(err)));
#endif
  }
  void Begin() const {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  void End() const {
    std::fflush(stdout);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
  }
};

void Fail(const Silenced& io, const std::vector<std::string>& args, const char* why) {
  io.End();
  std::fprintf(stderr, "fuzz_cli_args: %s; arguments:", why);
  for (std::size_t i = 1; i < args.size(); ++i) std::fprintf(stderr, " [%s]", args[i].c_str());
  std::fputc('\n', stderr);
  std::abort();
}

// Whether an argument asks for help or the version: by name, or -h within a cluster of short
// flags ("-qh"; "-ph" is the port "h", but allowing it only loosens the check).
bool AsksForHelp(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "help" || arg.rfind("--help", 0) == 0 || arg.rfind("--version", 0) == 0) return true;
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.find('h') != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vid::cli;
  static const Silenced io;
  std::vector<std::string> args{"vid-arer-cli"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  ParsedCommandLine parsed;
  io.Begin();
  try {
    parsed = ParseCommandLine(static_cast<int>(args.size()), argv.data());
  } catch (...) {
    Fail(io, args, "an exception left the parse");
  }
  io.End();

  if (parsed.exit) {
    if (*parsed.exit != kExitOk && *parsed.exit != kExitUsage) {
      Fail(io, args, "the parse ended with a status other than 0 or 2");
    }
    if (*parsed.exit == kExitOk && !AsksForHelp(args)) {
      Fail(io, args, "the parse ended with success without help or the version asked for");
    }
    return 0;
  }
  if (parsed.command != "ports" && parsed.command != "info" && parsed.command != "download") {
    Fail(io, args, "no command parsed");
  }
  if (parsed.baud && (*parsed.baud < 1 || *parsed.baud > kMaxBaud)) {
    Fail(io, args, "a baud rate out of range was accepted");
  }
  if (parsed.partition && *parsed.partition == 0) Fail(io, args, "partition 0 was accepted");
  if (parsed.quiet && parsed.verbose) Fail(io, args, "-q and -v were both accepted");
  if (parsed.command != "ports" && parsed.ports.empty()) Fail(io, args, "no port chosen");
  if (parsed.command == "download" && parsed.protocol.empty()) Fail(io, args, "no protocol");
  return 0;
}
