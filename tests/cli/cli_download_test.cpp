// vid-arer-cli download against in-process virtual devices: each protocol end to end, the JSON
// event order of one download, the exit statuses, several ports at once, Ctrl-C mid-download and
// the progress line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>

#include "cli_process.h"
#include "sim/virtual_device.h"

namespace vid::cli::test {
namespace {

using namespace std::chrono_literals;
using sim::DeviceOptions;
using sim::PersonalityKind;
using sim::VirtualDevice;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::unique_ptr<VirtualDevice> StartDevice(DeviceOptions options) {
  auto device = std::make_unique<VirtualDevice>(std::move(options));
  EXPECT_TRUE(device->Start()) << device->error();
  return device;
}

// A device for the protocol that personality stands for. The pull loader is reached through the
// command channel's 102, as on a real device.
DeviceOptions Device(PersonalityKind personality, std::uint32_t runningMode = 2) {
  DeviceOptions options;
  options.personality =
      personality == PersonalityKind::kPullLoader ? PersonalityKind::kCommandChannel : personality;
  options.runningMode = runningMode;
  options.deviceId = 0x1A2B;
  return options;
}

const char* ProtocolOf(PersonalityKind personality) {
  switch (personality) {
    case PersonalityKind::kCommandChannel:
      return "command";
    case PersonalityKind::kPullLoader:
      return "pull";
    case PersonalityKind::kPushLoader:
      return "push";
  }
  return "";
}

// Lines of text that carry part.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(text)) {
    if (Contains(line, part)) found.push_back(line);
  }
  return found;
}

// True when no other process holds the port: the tool released it.
bool PortIsFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

TEST(CliDownload, EachProtocolStoresTheImageAtItsBaudRate) {
  TempDir dir;
  // Not a whole number of words and several packets long in each protocol.
  const std::vector<std::uint8_t> bytes = TestImage(5003);
  const std::string image = dir.Write("fw.bin", bytes);
  // The byte sum with the image padded by one 0xFF to whole words.
  std::uint32_t sum = 0xFF;
  for (const std::uint8_t b : bytes) sum += b;
  char checksum[32];
  std::snprintf(checksum, sizeof checksum, "Checksum: 0x%08x", sum);
  const struct {
    PersonalityKind personality;
    std::vector<std::string> extra;
    std::uint32_t baud;
    std::vector<std::string> out;
  } cases[] = {
      // The device runs App0: the download resets it into its boot loader first.
      {PersonalityKind::kCommandChannel,
       {},
       256000,
       {"Obtaining firmware information", "Device ID: 0x1a2b", "Current Firmware: App0",
        "Download partition: App0 (tag 1)", "Size of bin file: 5003 byte", checksum,
        "Downloading… ", "Download successful! "}},
      // The loader always runs at 9600, whatever rate sent the command that starts it.
      {PersonalityKind::kPullLoader,
       {"-b", "115200"},
       9600,
       {"Downloading… ", "Size of bin file: 5003 byte", "Download successful! "}},
      {PersonalityKind::kPushLoader,
       {"-b", "57600"},
       57600,
       {"Downloading… ", "Size of bin file: 5003 byte", "Download successful! "}},
      {PersonalityKind::kPushLoader,
       {},
       9600,
       {"Downloading… ", "Size of bin file: 5003 byte", "Download successful! "}},
  };
  for (const auto& c : cases) {
    auto device = StartDevice(Device(c.personality));
    std::vector<std::string> args = {"download", "-p", device->slavePath(), "--protocol",
                                     ProtocolOf(c.personality)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(image);
    const CliResult result = RunCli(args);
    SCOPED_TRACE(ProtocolOf(c.personality));
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(Lines(result.out), c.out);
    // No progress line through a pipe: only the summary of what was sent.
    const std::vector<std::string> err = Lines(result.err);
    ASSERT_EQ(err.size(), 1u) << result.err;
    EXPECT_EQ(err[0].rfind("result: ok, ", 0), 0u) << err[0];
    EXPECT_TRUE(Contains(err[0], "5003 of 5003 bytes in ")) << err[0];
    EXPECT_TRUE(Contains(err[0], checksum + 10)) << err[0];  // the hexadecimal sum
    const sim::DeviceStats stats = device->stats();
    EXPECT_EQ(stats.imagesStored, 1u);
    EXPECT_TRUE(stats.storedImage == bytes);
    EXPECT_EQ(stats.baud, c.baud);
    EXPECT_TRUE(PortIsFree(device->slavePath()));
  }
}

TEST(CliDownload, JsonGivesEveryEventOfTheQueryAndTheDownloadInOrder) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The boot loader runs already (no reset); a limit of 24 carries 4 image bytes a packet.
  DeviceOptions options = Device(PersonalityKind::kCommandChannel, 1);
  options.packetLimit = 24;
  auto device = StartDevice(options);
  const CliResult result =
      RunCli({"download", "-p", device->slavePath(), "--json", "--partition", "App1", image});
  EXPECT_EQ(result.exit, 0) << result.err;
  // Every line is a JSON object, compared as values: what a script can use, texts without their
  // line ends, and none of the window's plumbing (buttons, scroll bar, busy label, progress text).
  std::vector<Json> lines = JsonOut(result);
  ASSERT_FALSE(lines.empty()) << result.out;
  EXPECT_EQ(
      std::vector<Json>(lines.begin(), lines.end() - 1),
      vid::test::JsonList({
          R"({"event":"log","text":"Obtaining firmware information"})",
          R"({"event":"text","control":"RunningMode","text":"Current Firmware: BootLoader"})",
          R"({"event":"log","text":"Device ID: 0x1a2b"})",
          R"({"event":"text","control":"DeviceId","text":"Device ID: 0x1a2b"})",
          R"({"event":"partitions","partitions":[{"name":"App0","tag":1},{"name":"App1","tag":2}]})",
          R"({"event":"text","control":"FileSize","text":"Size of bin file: 10 byte"})",
          R"({"event":"text","control":"FileVerifyNum","text":"Checksum: 0x00000235"})",
          R"({"event":"progress","value":0,"max":10})",
          R"({"event":"log","text":"Downloading… "})",
          R"({"event":"progress","value":4,"max":10})",
          R"({"event":"progress","value":8,"max":10})",
          R"({"event":"progress","value":10,"max":10})",
          R"({"event":"log","text":"Download successful! "})",
      }));
  // What the query and the download learned, each spelled as the report spells it.
  Json line = ResultOf(result);
  EXPECT_TRUE(line["elapsed_ms"].is_number_unsigned()) << line;
  line.erase("elapsed_ms");
  EXPECT_EQ(line, Json::parse(R"({"event":"result","ok":true,"exit":0,"protocol":"command",
      "baud":256000,"running_mode":"BootLoader","device_id":"0x00001a2b",
      "partitions":[{"name":"App0","tag":1},{"name":"App1","tag":2}],"partition":"App1",
      "image_size":10,"checksum":565,"bytes_sent":10,"packets":3})"));
  const sim::DeviceStats stats = device->stats();
  EXPECT_EQ(stats.storedPartition, 2u);  // --partition overrode the query's first partition
  EXPECT_EQ(stats.storedChecksum, 0x235u);
  EXPECT_EQ(stats.framesByCode.count(100), 0u);  // no reset of a device already in its boot loader
}

TEST(CliDownload, ExitStatusSaysHowItEnded) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(3000));
  const auto with = [](PersonalityKind personality, auto change) {
    DeviceOptions options = Device(personality, 1);
    change(options);
    return options;
  };
  const struct {
    const char* what;
    DeviceOptions device;
    const char* protocol;
    int exit;
    const char* shown;  // on stdout or stderr
    const char* step;   // where the result line says it failed
  } cases[] = {
      {"packet refused",
       with(PersonalityKind::kCommandChannel,
            [](DeviceOptions& o) {
              o.refusePacket = sim::Refusal{2, 7};
            }),
       "command", 1, "Failed to download, serial no.: 2, error code: 7", "transfer"},
      {"query fails",
       with(PersonalityKind::kCommandChannel, [](DeviceOptions& o) { o.statusOverrides[96] = 5; }),
       "command", 1, "Failed to obtain operation mode!", "running-mode"},
      {"no partition",
       with(PersonalityKind::kCommandChannel, [](DeviceOptions& o) { o.partitionMask = 0; }),
       "command", 2, "Please choose the download partition!", "partition"},
      {"loader ends with a status",
       with(PersonalityKind::kPullLoader, [](DeviceOptions& o) { o.pullFinalStatus = 5; }), "pull",
       1, "error code: 5", "transfer"},
      {"loader does not start",
       with(PersonalityKind::kPullLoader, [](DeviceOptions& o) { o.pullStartCode = 2; }), "pull", 1,
       "Failed to enable program!", "loader-start"},
      {"data packet refused",
       with(PersonalityKind::kPushLoader,
            [](DeviceOptions& o) {
              o.refusePacket = sim::Refusal{1, 9};
            }),
       "push", 1, "Failed to download, serial no.: 1, error code: 9", "transfer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = StartDevice(c.device);
    const CliResult plain =
        RunCli({"download", "-p", device->slavePath(), "--protocol", c.protocol, image});
    EXPECT_EQ(plain.exit, c.exit) << plain.out << plain.err;
    EXPECT_TRUE(Contains(plain.out + plain.err, c.shown)) << plain.out << plain.err;
    EXPECT_FALSE(Contains(plain.out, "Download successful!"));
    EXPECT_EQ(device->stats().imagesStored, 0u);

    const CliResult json =
        RunCli({"download", "-p", device->slavePath(), "--protocol", c.protocol, "--json", image});
    Json line = ResultOf(json);
    EXPECT_EQ(line["ok"], false) << json.out;
    EXPECT_EQ(line["exit"], c.exit);
    EXPECT_EQ(line["step"], c.step);
    EXPECT_TRUE(Contains(TextOf(line, "error"), c.shown)) << line;
    EXPECT_EQ(line["protocol"], c.protocol);
    EXPECT_EQ(json.exit, c.exit);
  }
}

TEST(CliDownload, SeveralPortsDownloadAtOnceWithTheirOutputKeptApart) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = TestImage(6000);
  const std::string image = dir.Write("fw.bin", bytes);
  // Paced, so that each transfer takes long enough for the two to be seen overlapping.
  DeviceOptions options = Device(PersonalityKind::kPushLoader);
  options.pace = true;
  options.pushPacketSize = 256;
  auto first = StartDevice(options);
  auto second = StartDevice(options);
  const std::string a = first->slavePath();
  const std::string b = second->slavePath();

  const CliResult json =
      RunCli({"download", "-p", a, "-p", b, "--protocol", "push", "-b", "115200", "--json", image});
  EXPECT_EQ(json.exit, 0) << json.err;
  std::vector<std::size_t> progressA, progressB;
  std::map<std::string, std::vector<Json>> results;
  std::vector<Json> lines = JsonOut(json);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string port = TextOf(lines[i], "port");
    EXPECT_TRUE(port == a || port == b) << lines[i];
    if (lines[i]["event"] == "progress") (port == a ? progressA : progressB).push_back(i);
    if (lines[i]["event"] == "result") results[port].push_back(lines[i]);
  }
  ASSERT_FALSE(progressA.empty());
  ASSERT_FALSE(progressB.empty());
  // Each port's transfer began before the other's ended.
  EXPECT_LT(progressA.front(), progressB.back());
  EXPECT_LT(progressB.front(), progressA.back());
  for (const std::string& port : {a, b}) {
    ASSERT_EQ(results[port].size(), 1u) << port;
    EXPECT_EQ(results[port][0]["ok"], true);
    EXPECT_EQ(results[port][0]["exit"], 0);
  }
  EXPECT_TRUE(first->stats().storedImage == bytes);
  EXPECT_TRUE(second->stats().storedImage == bytes);

  // Plain output: every line names its port; the worst port decides the exit status.
  DeviceOptions refusing = Device(PersonalityKind::kPushLoader);
  refusing.refusePacket = sim::Refusal{0, 3};
  auto third = StartDevice(refusing);
  const CliResult plain = RunCli(
      {"download", "-p", a, "-p", third->slavePath(), "--protocol", "push", "-b", "115200", image});
  EXPECT_EQ(plain.exit, 1);
  for (const std::string& line : Lines(plain.out)) {
    EXPECT_TRUE(line.rfind("[" + a + "] ", 0) == 0 ||
                line.rfind("[" + third->slavePath() + "] ", 0) == 0)
        << line;
  }
  EXPECT_EQ(LinesWith(plain.out, "[" + a + "] Download successful! ").size(), 1u);
  EXPECT_EQ(LinesWith(plain.out, "[" + third->slavePath() +
                                     "] Failed to download, serial no.: 0, error code: 3")
                .size(),
            1u);
}

TEST(CliDownload, CtrlCStopsBeforeTheNextPacketAndReleasesThePort) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(8192));
  // Paced at 9600 baud (pull always, push by default, command by -b): about 9 s a transfer, of
  // which the test lets a fraction pass.
  const struct {
    PersonalityKind personality;
    std::vector<std::string> extra;
  } cases[] = {
      {PersonalityKind::kCommandChannel, {"-b", "9600"}},
      {PersonalityKind::kPullLoader, {}},
      {PersonalityKind::kPushLoader, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ProtocolOf(c.personality));
    DeviceOptions options = Device(c.personality, 1);
    options.pace = true;
    auto device = StartDevice(options);
    std::vector<std::string> args = {
        "download", "-p", device->slavePath(), "--protocol", ProtocolOf(c.personality), "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(image);
    CliProcess cli(args);
    ASSERT_TRUE(cli.WaitForOut(R"("text":"Downloading)", 10s)) << cli.out();
    ASSERT_TRUE(
        device->WaitFor([](const sim::DeviceStats& s) { return s.imageBytesReceived > 0; }, 10s));
    cli.Signal(SIGINT);
    const auto signalled = std::chrono::steady_clock::now();
    const CliResult result = cli.Wait(10s);
    EXPECT_EQ(result.exit, 130) << result.err;
    // One packet or frame at most was under way.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
    EXPECT_FALSE(Contains(result.out, "successful"));
    Json line = ResultOf(result);
    EXPECT_EQ(line["exit"], 130) << result.out;
    EXPECT_EQ(line["step"], "transfer");
    EXPECT_LT(line.value("bytes_sent", 8192u), 8192u) << line;
    EXPECT_TRUE(Contains(result.err, "interrupted")) << result.err;
    EXPECT_EQ(device->stats().imagesStored, 0u);
    EXPECT_LT(device->stats().imageBytesReceived, 8192u);
    EXPECT_TRUE(PortIsFree(device->slavePath()));
  }
}

TEST(CliDownload, ProgressLineOnATerminalShowsPercentSpeedAndTimeLeft) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(8192));
  DeviceOptions options = Device(PersonalityKind::kPushLoader);
  options.pace = true;
  options.pushPacketSize = 512;
  auto device = StartDevice(options);
  CliProcess cli(
      {"download", "-p", device->slavePath(), "--protocol", "push", "-b", "38400", image},
      /*errTerminal=*/true);
  const CliResult result = cli.Wait(20s);
  EXPECT_EQ(result.exit, 0) << result.err;
  // The log stays whole on stdout; the line is redrawn in place on stderr, then cleared.
  EXPECT_EQ(Lines(result.out).back(), "Download successful! ");
  EXPECT_TRUE(Contains(result.err, "\r\033[K")) << result.err;
  EXPECT_TRUE(Contains(result.err, "100.0% [########################] 8.0 KiB / 8.0 KiB"))
      << result.err;
  EXPECT_TRUE(Contains(result.err, " KiB/s  0:0")) << result.err;
  EXPECT_TRUE(Contains(result.err, " left")) << result.err;
  // The progress line is cleared before the summary, the last line.
  const std::size_t summary = result.err.rfind("\r\033[Kresult: ok, ");
  ASSERT_NE(summary, std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('\n', summary), result.err.size() - 1) << result.err;
}

}  // namespace
}  // namespace vid::cli::test
