// vid-arer-cli info against in-process virtual devices: the plain and JSON output, the language,
// the baud rate, and the exit status of a failed conversation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli_process.h"
#include "sim/virtual_device.h"

namespace vid::cli::test {
namespace {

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

DeviceOptions App0Device() {
  DeviceOptions options;
  options.runningMode = 2;
  options.deviceId = 0x1A2B;
  options.partitionMask = 0x3;
  return options;
}

TEST(CliInfo, PlainOutputEndsWithASummary) {
  auto device = StartDevice(App0Device());
  const CliResult result = RunCli({"info", "-p", device->slavePath()});
  EXPECT_EQ(result.exit, 0) << result.err;
  EXPECT_EQ(Lines(result.out), (std::vector<std::string>{
                                   "Obtaining firmware information",
                                   "Device ID: 0x1a2b",
                                   "Current Firmware: App0",
                                   "Partitions: App0 (tag 1), App1 (tag 2)",
                               }));
  EXPECT_EQ(result.err, "");
}

TEST(CliInfo, JsonGivesEveryEventInOrder) {
  DeviceOptions options = App0Device();
  options.partitionMask = 0x80000005;
  auto device = StartDevice(options);
  const CliResult result = RunCli({"info", "-p", device->slavePath(), "--json"});
  EXPECT_EQ(result.exit, 0) << result.err;
  std::vector<Json> lines = JsonOut(result);
  ASSERT_FALSE(lines.empty()) << result.out;
  EXPECT_EQ(
      std::vector<Json>(lines.begin(), lines.end() - 1),
      vid::test::JsonList({
          R"({"event":"log","text":"Obtaining firmware information"})",
          R"({"event":"text","control":"RunningMode","text":"Current Firmware: App0"})",
          R"({"event":"log","text":"Device ID: 0x1a2b"})",
          R"({"event":"text","control":"DeviceId","text":"Device ID: 0x1a2b"})",
          R"({"event":"partitions","partitions":[{"name":"App0","tag":1},{"name":"Unknown","tag":4},
                                             {"name":"Unknown","tag":2147483648}]})",
      }));
  // The facts beside the events; a query sends no image, so no download members.
  Json line = ResultOf(result);
  EXPECT_EQ(line["ok"], true);
  EXPECT_EQ(line["running_mode"], "App0");
  EXPECT_EQ(line["device_id"], "0x00001a2b");
  EXPECT_EQ(line["partitions"], Json::parse(R"([{"name":"App0","tag":1},{"name":"Unknown","tag":4},
                                                {"name":"Unknown","tag":2147483648}])"));
  for (const char* absent : {"protocol", "bytes_sent", "image_size", "step", "reason"}) {
    EXPECT_FALSE(line.contains(absent)) << absent;
  }
}

TEST(CliInfo, ChineseTextsAndBootLoaderWithoutPartitions) {
  DeviceOptions options = App0Device();
  options.runningMode = 1;
  options.partitionMask = 0;
  auto device = StartDevice(options);
  const CliResult result = RunCli({"info", "-p", device->slavePath(), "--lang", "CHS"});
  EXPECT_EQ(result.exit, 0) << result.err;
  EXPECT_EQ(Lines(result.out), (std::vector<std::string>{
                                   "开始获取固件信息",
                                   "设备ID：0x1a2b",
                                   "当前运行固件: BootLoader",
                                   "Partitions: none",
                               }));
}

TEST(CliInfo, RefusedQuestionIsAFailedConversation) {
  // The device answers the device-ID question with a non-zero status.
  DeviceOptions options = App0Device();
  options.statusOverrides[101] = 5;
  auto device = StartDevice(options);
  const CliResult result = RunCli({"info", "-p", device->slavePath()});
  EXPECT_EQ(result.exit, 1);
  EXPECT_EQ(Lines(result.out), (std::vector<std::string>{
                                   "Obtaining firmware information",
                                   "Failed to obtain device ID",
                                   "Current Firmware: App0",
                                   "Device ID: Unknown",
                               }));
  const CliResult json = RunCli({"info", "-p", device->slavePath(), "--json"});
  EXPECT_EQ(json.exit, 1);
  Json line = ResultOf(json);
  EXPECT_EQ(line["exit"], 1);
  EXPECT_EQ(line["step"], "device-id");
  EXPECT_EQ(line["error"], "Failed to obtain device ID");
  EXPECT_EQ(line["running_mode"], "App0");  // learned before the refusal
  // The device answered, only not as asked: the hint says so rather than "no answer".
  EXPECT_TRUE(Contains(TextOf(line, "reason"), "no usable answer")) << line;
}

TEST(CliInfo, BaudOptionPlaysTheBaudrateBox) {
  auto device = StartDevice(App0Device());
  const CliResult fast = RunCli({"info", "-p", device->slavePath(), "-b", "921600"});
  EXPECT_EQ(fast.exit, 0) << fast.err;
  EXPECT_EQ(device->stats().baud, 921600u);

  // A rate the port cannot take ends the parse: the device hears nothing.
  const std::uint64_t bytesBefore = device->stats().bytesIn;
  for (const char* bad : {"abc", "0", "-9600", "9600x", "4294967296", "2147483648", ""}) {
    const CliResult result = RunCli({"info", "-p", device->slavePath(), "-b", bad});
    EXPECT_EQ(result.exit, 2) << bad;
    EXPECT_TRUE(Contains(result.err, "from 1 to 2147483647")) << bad << ": " << result.err;
  }
  EXPECT_EQ(device->stats().bytesIn, bytesBefore);

  const CliResult standard = RunCli({"info", "-p", device->slavePath()});
  EXPECT_EQ(standard.exit, 0);
  EXPECT_EQ(device->stats().baud, 256000u);
}

TEST(CliInfo, PortByNumberThroughThePortsFolder) {
  auto device = StartDevice(App0Device());
  std::filesystem::create_directories(CliPortsFolder());
  const int number = device->LinkAs(CliPortsFolder(), 200000 + static_cast<int>(getpid()));
  ASSERT_GT(number, 0) << device->error();
  const CliResult result = RunCli({"info", "-p", "COM" + std::to_string(number)});
  EXPECT_EQ(result.exit, 0) << result.err;
  EXPECT_NE(result.out.find("Partitions: App0 (tag 1), App1 (tag 2)"), std::string::npos);
}

// --dtr and --rts reach the port: a pseudo-terminal has no modem lines, but it keeps HUPCL, the
// drop of both at the close, which a kept line turns off. Read on the master the test holds, after
// the program has opened and closed the other side (nobody answers there).
TEST(CliInfo, ModemLineOptionsReachThePort) {
  struct Row {
    std::vector<std::string> options;
    bool hangUpOnClose;
  };
  const Row rows[] = {{{}, true},
                      {{"--dtr", "keep"}, false},
                      {{"--rts", "KEEP", "--dtr", "off"}, false},
                      {{"--dtr", "off", "--rts", "on"}, true}};
  for (const Row& row : rows) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::vector<std::string> args = {"info", "-q", "-b", "115200", "-p", ptsname(master)};
    args.insert(args.end(), row.options.begin(), row.options.end());
    SCOPED_TRACE(args.size() > 6 ? args[6] + " " + args[7] : "no option");
    const CliResult result = RunCli(args);
    EXPECT_EQ(result.exit, 1) << result.err;
    termios tio{};
    ASSERT_EQ(tcgetattr(master, &tio), 0);
    EXPECT_EQ((tio.c_cflag & HUPCL) != 0, row.hangUpOnClose);
    close(master);
  }
}

}  // namespace
}  // namespace vid::cli::test
