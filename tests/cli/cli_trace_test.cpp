// vid-arer-cli -v against the virtual device: every block of every protocol on stderr as hex with
// its time, one trace per port with several ports, and nothing of it on a --json stdout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "cli_process.h"
#include "sim/virtual_device.h"

namespace vid::cli::test {
namespace {

using sim::DeviceOptions;
using sim::PersonalityKind;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::unique_ptr<sim::VirtualDevice> StartDevice(DeviceOptions options) {
  auto device = std::make_unique<sim::VirtualDevice>(std::move(options));
  EXPECT_TRUE(device->Start()) << device->error();
  return device;
}

struct TraceLine {
  std::string port;  // "" without a port prefix
  double ms = 0;
  std::string what;  // "sent 11: 5A A5 ...", "open /dev/pts/3 at 9600 baud", ...
};

// The trace lines of stderr; a line that starts like one but does not parse fails the test.
std::vector<TraceLine> TraceLines(const std::string& err) {
  std::vector<TraceLine> found;
  for (std::string line : Lines(err)) {
    TraceLine trace;
    if (line.rfind("[", 0) == 0 && Contains(line, "] trace ")) {
      trace.port = line.substr(1, line.find(']') - 1);
      line = line.substr(line.find(']') + 2);
    }
    if (line.rfind("trace ", 0) != 0) continue;
    char* end = nullptr;
    trace.ms = std::strtod(line.c_str() + 6, &end);
    const std::string rest(end);
    EXPECT_EQ(rest.rfind(" ms ", 0), 0u) << line;
    if (rest.size() > 4) trace.what = rest.substr(4);
    found.push_back(trace);
  }
  return found;
}

bool AnyStartsWith(const std::vector<TraceLine>& lines, const std::string& start) {
  for (const TraceLine& line : lines) {
    if (line.what.rfind(start, 0) == 0) return true;
  }
  return false;
}

// What one block of the command channel and of each loader starts with, both ways.
TEST(CliTrace, VerboseShowsEveryProtocolsFramesOnStderr) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(2500));
  const struct {
    const char* name;
    PersonalityKind personality;
    std::vector<std::string> args;  // before -p
    std::vector<std::string> opens;  // the rates the port is opened at, in order
    std::string sent;                // how a block the tool sends starts
    std::string received;            // and one it reads
  } cases[] = {
      {"info", PersonalityKind::kCommandChannel, {"info"}, {"256000"}, ": 5A A5 43 ", ": 5A A5 52 "},
      {"command", PersonalityKind::kCommandChannel, {"download"}, {"256000", "256000"},
       ": 5A A5 43 ", ": 5A A5 52 "},
      // The command that starts the loader, then its own frames at 9600.
      {"pull", PersonalityKind::kCommandChannel, {"download", "--protocol", "pull"},
       {"9600", "9600"}, ": AA 55 ", ": AA 55 "},
      {"push", PersonalityKind::kPushLoader, {"download", "--protocol", "push"}, {"9600"},
       ": 53 59 03 ", ": 53 59 03 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions options;
    options.personality = c.personality;
    options.runningMode = 1;
    auto device = StartDevice(options);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-v", "--json", "-p", device->slavePath()});
    if (args[0] == "download") args.push_back(image);
    const CliResult result = RunCli(args);
    EXPECT_EQ(result.exit, 0) << result.err;
    // With --json stdout stays JSON (every line parses): the trace is on stderr only.
    EXPECT_EQ(ResultOf(result)["ok"], true) << result.out;

    const std::vector<TraceLine> trace = TraceLines(result.err);
    ASSERT_FALSE(trace.empty()) << result.err;
    std::vector<std::string> opens;
    double last = 0;
    for (const TraceLine& line : trace) {
      EXPECT_EQ(line.port, "");
      EXPECT_GE(line.ms, last) << line.what;
      last = line.ms;
      const std::string open = "open " + device->slavePath() + " at ";
      if (line.what.rfind(open, 0) == 0) opens.push_back(line.what.substr(open.size()));
    }
    std::vector<std::string> expectedOpens;
    for (const std::string& baud : c.opens) expectedOpens.push_back(baud + " baud");
    EXPECT_EQ(opens, expectedOpens);
    bool sent = false, received = false;
    for (const TraceLine& line : trace) {
      sent = sent || (line.what.rfind("sent ", 0) == 0 && Contains(line.what, c.sent));
      received = received || (line.what.rfind("recv ", 0) == 0 && Contains(line.what, c.received));
    }
    EXPECT_TRUE(sent) << result.err;
    EXPECT_TRUE(received) << result.err;
    EXPECT_TRUE(AnyStartsWith(trace, "close")) << result.err;
  }
}

TEST(CliTrace, SeveralPortsEachLineNamesItsPort) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(3000));
  DeviceOptions options;
  options.runningMode = 1;
  auto first = StartDevice(options);
  auto second = StartDevice(options);
  const CliResult result = RunCli({"download", "-v", "-p", first->slavePath(), "-p",
                                   second->slavePath(), image});
  EXPECT_EQ(result.exit, 0) << result.err;
  int lines[2] = {0, 0};
  for (const TraceLine& line : TraceLines(result.err)) {
    if (line.port == first->slavePath()) {
      ++lines[0];
    } else {
      EXPECT_EQ(line.port, second->slavePath()) << line.what;
      ++lines[1];
    }
  }
  EXPECT_GT(lines[0], 0) << result.err;
  EXPECT_GT(lines[1], 0) << result.err;
  // Both images went whole: the trace took nothing from either conversation.
  EXPECT_EQ(first->stats().imagesStored, 1u);
  EXPECT_EQ(second->stats().imagesStored, 1u);
}

TEST(CliTrace, VerboseAndQuietExcludeEachOther) {
  const CliResult result = RunCli({"info", "-v", "-q", "-p", "COM1"});
  EXPECT_EQ(result.exit, 2);
  EXPECT_TRUE(Contains(result.err, "-q and -v exclude each other")) << result.err;
}

}  // namespace
}  // namespace vid::cli::test
