// The rough edges a new user meets, through the real command line against virtual devices: errors
// that -q must keep, a partition the device does not offer (refused before anything changes on
// it), more ports than the descriptor limit, and a second Ctrl-C that still ends with a result
// line.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "cli_process.h"
#include "sim/virtual_device.h"

namespace vid::cli::test {
namespace {

using namespace std::chrono_literals;
using sim::DeviceOptions;
using sim::VirtualDevice;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::unique_ptr<VirtualDevice> StartDevice(DeviceOptions options) {
  auto device = std::make_unique<VirtualDevice>(std::move(options));
  EXPECT_TRUE(device->Start()) << device->error();
  return device;
}

std::size_t FramesOf(const sim::DeviceStats& stats, std::uint16_t code) {
  const auto it = stats.framesByCode.find(code);
  return it == stats.framesByCode.end() ? 0 : it->second;
}

TEST(CliEdges, RefusalsBeforeTheDownloadSayWhyInEveryOutputForm) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(3000));
  const struct {
    const char* what;
    std::function<void(DeviceOptions&)> device;
    std::vector<std::string> args;
    const char* error;  // on stderr with -q, in the result line's error with --json
  } cases[] = {
      {"no partition offered",
       [](DeviceOptions& o) { o.partitionMask = 0; },
       {},
       "Please choose the download partition!"},
      {"App1 asked, App0 offered",
       [](DeviceOptions& o) { o.partitionMask = 0x1; },
       {"--partition", "App1"},
       "The device does not offer partition App1 (tag 2); it offers: App0 (tag 1)"},
      {"a tag of two partitions",
       [](DeviceOptions&) {},
       {"--partition", "3"},
       "The device does not offer partition tag 3; it offers: App0 (tag 1), App1 (tag 2)"},
      {"a partition asked of a device with none",
       [](DeviceOptions& o) { o.partitionMask = 0; },
       {"--partition", "App0"},
       "The device does not offer partition App0 (tag 1); it offers: none"},
  };
  const struct {
    const char* name;
    bool quiet;
    bool json;
  } forms[] = {{"plain", false, false},
               {"-q", true, false},
               {"--json", false, true},
               {"-q --json", true, true}};
  for (const auto& c : cases) {
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string(c.what) + ", " + form.name);
      // The device runs App0: a download that got as far as the reset would restart it.
      DeviceOptions options;
      options.runningMode = 2;
      c.device(options);
      auto device = StartDevice(options);
      std::vector<std::string> args = {"download", "-p", device->slavePath()};
      if (form.quiet) args.push_back("-q");
      if (form.json) args.push_back("--json");
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(image);
      const CliResult result = RunCli(args);
      EXPECT_EQ(result.exit, 2) << result.err;
      // An error line on stderr, but for --json without -q, where the note event says it.
      EXPECT_EQ(Contains(result.err, std::string("error: ") + c.error), form.quiet || !form.json)
          << result.err;
      if (form.json) {
        std::vector<Json> lines = JsonOut(result);
        Json line = ResultOf(result);
        EXPECT_EQ(line["exit"], 2);
        EXPECT_EQ(line["step"], "partition");
        EXPECT_EQ(line["error"], c.error) << line;
        const Json note = {{"event", "note"}, {"text", c.error}};
        EXPECT_EQ(std::count(lines.begin(), lines.end(), note), form.quiet ? 0 : 1) << result.out;
        if (form.quiet) {
          EXPECT_EQ(lines.size(), 1u) << result.out;
        }
      } else if (form.quiet) {
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Contains(result.err, "result: failed at partition")) << result.err;
      }
      // Asked, then left as it was: no reset, no image information, nothing stored.
      const sim::DeviceStats stats = device->stats();
      EXPECT_EQ(FramesOf(stats, 97), 1u);  // the partitions question
      EXPECT_EQ(FramesOf(stats, 100), 0u);
      EXPECT_EQ(FramesOf(stats, 98), 0u);
      EXPECT_EQ(stats.imagesStored, 0u);
    }
  }
}

// The command line under a descriptor limit set by the shell that starts it.
CliResult RunWithFileLimit(const std::string& ulimit, const std::vector<std::string>& args) {
  std::vector<std::string> shell = {"-c", ulimit + " && exec \"$0\" \"$@\"", CliPath()};
  shell.insert(shell.end(), args.begin(), args.end());
  CliProcess process(shell, false, "/bin/sh");
  return process.Wait(120s);
}

TEST(CliEdges, MorePortsThanTheDescriptorLimit) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(600));
  // 24 fresh devices whose running-mode answer takes 2 s (its time-out is 3.5 s): every port is
  // open at once then, however slowly the workers start.
  std::vector<std::unique_ptr<VirtualDevice>> devices;
  const auto download = [&](const std::string& ulimit) {
    devices.clear();
    std::vector<std::string> args = {"download", "--json"};
    for (int i = 0; i < 24; ++i) {
      DeviceOptions options;
      options.runningMode = 1;
      options.faults.push_back(sim::Fault::Delay(2000, 2, 2));
      devices.push_back(StartDevice(options));
      args.insert(args.end(), {"-p", devices.back()->slavePath()});
    }
    args.push_back(image);
    return RunWithFileLimit(ulimit, args);
  };

  // A soft limit below the ports, the hard one as it is: the tool takes the hard one.
  const CliResult raised = download("ulimit -S -n 16");
  EXPECT_EQ(raised.exit, 0) << raised.err;
  std::size_t ok = 0;
  for (Json& line : JsonOut(raised)) ok += line["event"] == "result" && line["ok"] == true;
  EXPECT_EQ(ok, devices.size()) << raised.err;
  for (const auto& device : devices) EXPECT_EQ(device->stats().imagesStored, 1u);

  // No more to take: the ports that find no descriptor name the cause.
  const CliResult capped = download("ulimit -n 16");
  EXPECT_EQ(capped.exit, 3) << capped.err;
  EXPECT_TRUE(Contains(capped.err, "too many open files")) << capped.err;
  EXPECT_FALSE(Contains(capped.err, "input/output error")) << capped.err;
  std::size_t refused = 0;
  for (Json& line : JsonOut(capped)) {
    if (line["event"] != "result" || line["ok"] == true) continue;
    ++refused;
    EXPECT_EQ(line["step"], "open-port") << line;
    EXPECT_TRUE(Contains(TextOf(line, "reason"), "too many open files")) << line;
  }
  EXPECT_GT(refused, 0u) << capped.out;
}

TEST(CliEdges, SecondCtrlCEndsAtOnceWithTheResultLine) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(8192));
  // Every answer from the image information on takes 2.5 s: the first Ctrl-C has to wait for the
  // packet under way, the second does not.
  DeviceOptions options;
  options.runningMode = 1;
  options.faults.push_back(sim::Fault::Delay(2500, 6));
  auto first = StartDevice(options);
  auto second = StartDevice(options);
  CliProcess cli(
      {"download", "--json", "-p", first->slavePath(), "-p", second->slavePath(), image});
  ASSERT_TRUE(cli.WaitForOut(R"("text":"Downloading)", 20s)) << cli.out();
  std::this_thread::sleep_for(200ms);
  cli.Signal(SIGINT);
  std::this_thread::sleep_for(200ms);
  cli.Signal(SIGINT);
  const CliResult result = cli.Wait(20s);
  EXPECT_EQ(result.exit, 130);
  // One result line per port, each saying how it ended, and nothing after them. A port whose
  // answer came between the two signals ended on its own; the others were cut short.
  std::vector<Json> lines = JsonOut(result);
  std::vector<std::string> ports;
  int cut = 0;
  for (Json& line : lines) {
    if (line["event"] != "result") continue;
    ports.push_back(TextOf(line, "port"));
    EXPECT_EQ(line["exit"], 130) << line;
    EXPECT_EQ(line["ok"], false);
    EXPECT_TRUE(Contains(TextOf(line, "error"), "interrupted")) << line;
    cut += Contains(TextOf(line, "error"), "interrupted again") ? 1 : 0;
  }
  EXPECT_GT(cut, 0) << result.out;
  std::sort(ports.begin(), ports.end());
  std::vector<std::string> expected = {first->slavePath(), second->slavePath()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ports, expected) << result.out;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["event"], "result");
  EXPECT_EQ(first->stats().imagesStored, 0u);
}

}  // namespace
}  // namespace vid::cli::test
