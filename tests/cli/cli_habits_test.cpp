// How vid-arer-cli meets its user: -q, help for a command, the port from the environment or the
// only one there is, the hint for a device that does not answer, and the README's copy of the help
// texts kept equal to the program's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "cli/cli.h"
#include "cli_process.h"
#include "device/protocols.h"
#include "sim/virtual_device.h"

namespace vid::cli::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::unique_ptr<sim::VirtualDevice> StartDevice(sim::DeviceOptions options) {
  auto device = std::make_unique<sim::VirtualDevice>(std::move(options));
  EXPECT_TRUE(device->Start()) << device->error();
  return device;
}

TEST(CliHabits, QuietPrintsOnlyTheResult) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(3000));
  sim::DeviceOptions options;
  options.runningMode = 1;
  auto device = StartDevice(options);

  const CliResult json = RunCli({"download", "-q", "--json", "-p", device->slavePath(), image});
  EXPECT_EQ(json.exit, 0) << json.err;
  ASSERT_EQ(Lines(json.out).size(), 1u) << json.out;
  EXPECT_EQ(ResultOf(json)["bytes_sent"], 3000) << json.out;
  EXPECT_EQ(json.err, "");

  const CliResult plain = RunCli({"download", "--quiet", "-p", device->slavePath(), image});
  EXPECT_EQ(plain.exit, 0) << plain.err;
  EXPECT_EQ(plain.out, "");
  ASSERT_EQ(Lines(plain.err).size(), 1u) << plain.err;
  EXPECT_TRUE(Contains(plain.err, "result: ok, BootLoader, device ID ")) << plain.err;

  // A failure still says what the user must know, on stderr: the error, the result, the hint.
  options.statusOverrides[98] = 5;  // the image information refused
  auto refusing = StartDevice(options);
  const CliResult refused = RunCli({"download", "-q", "-p", refusing->slavePath(), image});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(Contains(refused.err, "error: Failed to send bin file information, error code: "))
      << refused.err;
  EXPECT_TRUE(Contains(refused.err, "result: failed at image-info")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "hint: the device on " + refusing->slavePath() + " refused"))
      << refused.err;
  EXPECT_EQ(refusing->stats().imagesStored, 0u);

  const CliResult info = RunCli({"info", "-q", "-p", device->slavePath()});
  EXPECT_EQ(info.exit, 0);
  EXPECT_EQ(info.out, "");
  EXPECT_TRUE(Contains(info.err, "partitions App0 (tag 1), App1 (tag 2)")) << info.err;
}

TEST(CliHabits, HelpForACommandIsItsOwnHelp) {
  for (const char* command : {"ports", "info", "download", "help"}) {
    const CliResult byHelp = RunCli({"help", command});
    const CliResult byOption = RunCli({command, "--help"});
    EXPECT_EQ(byHelp.exit, 0) << command;
    EXPECT_EQ(byHelp.out, byOption.out) << command;
    EXPECT_TRUE(Contains(byHelp.out, std::string("Usage: vid-arer-cli ") + command)) << byHelp.out;
  }
  const CliResult all = RunCli({"help"});
  EXPECT_EQ(all.exit, 0);
  EXPECT_EQ(all.out, RunCli({"--help"}).out);
}

TEST(CliHabits, PortFromTheEnvironmentWhenNoOptionNamesOne) {
  auto device = StartDevice({});
  // The child inherits the variable; each test runs in a process of its own.
  ASSERT_EQ(setenv("VID_ARER_PORT", device->slavePath().c_str(), 1), 0);
  const CliResult byVariable = RunCli({"info", "--json"});
  // -p still wins over the variable.
  const CliResult byOption = RunCli({"info", "-p", "COM999999"});
  unsetenv("VID_ARER_PORT");
  EXPECT_EQ(byVariable.exit, 0) << byVariable.err;
  EXPECT_EQ(ResultOf(byVariable)["device_id"], "0x52414452");
  EXPECT_EQ(byOption.exit, 3);
}

SerialPortInfo Port(int number, const std::string& path) {
  SerialPortInfo port;
  port.number = number;
  port.name = "COM" + std::to_string(number);
  port.devicePath = path;
  return port;
}

TEST(DefaultPort, TheVariableElseTheOnlyPortThisUserMayOpen) {
  const SerialPortInfo one = Port(7, "/dev/ttyUSB0");
  const SerialPortInfo two = Port(8, "/dev/ttyUSB1");
  SerialPortInfo barred = Port(1, "/dev/ttyS0");
  barred.accessProblem = "permission denied: join the group dialout";
  const struct {
    std::string variable;
    std::vector<SerialPortInfo> present;
    std::optional<std::string> port;
    const char* note;  // "" when nothing is to be said
  } cases[] = {
      {"COM3", {one, two}, "COM3", ""},
      {"/dev/ttyACM0", {}, "/dev/ttyACM0", ""},
      {"", {one}, "COM7", "port: COM7 (/dev/ttyUSB0), the only one present"},
      {"",
       {barred, one},
       "COM7",
       "port: COM7 (/dev/ttyUSB0), the only one present (and 1 this user may not open)"},
      {"", {}, std::nullopt, "none present"},
      {"",
       {barred},
       std::nullopt,
       "none present (and 1 this user may not open); 'vid-arer-cli ports'"},
      {"", {one, two}, std::nullopt, "2 present; 'vid-arer-cli ports' lists them"},
      {"", {one, barred, two}, std::nullopt, "2 present (and 1 this user may not open)"},
  };
  for (const auto& c : cases) {
    std::string note;
    EXPECT_EQ(DefaultPort(c.variable, c.present, note), c.port) << c.variable;
    if (*c.note == '\0') {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_TRUE(Contains(note, c.note)) << note;
    }
    if (!c.port) {
      EXPECT_TRUE(Contains(note, "no port given (-p PORT or VID_ARER_PORT)")) << note;
    }
  }
}

TEST(CliHabits, SilentDeviceGetsAHintOnStderrAndAsTheReason) {
  // Command mode is answered; from the running mode on the device says nothing.
  sim::DeviceOptions options;
  options.faults.push_back(sim::Fault::Silence(2));
  auto device = StartDevice(options);
  const CliResult result = RunCli({"info", "-p", device->slavePath(), "--json"});
  EXPECT_EQ(result.exit, 1);
  const std::string hint = "no answer within 3.5 s at 256000 baud on " + device->slavePath() +
                           ": check power, cable, baud rate, another loader";
  EXPECT_EQ(Lines(result.err), std::vector<std::string>{"hint: " + hint}) << result.err;
  Json line = ResultOf(result);
  EXPECT_EQ(line["reason"], hint) << line;
  EXPECT_EQ(line["step"], "running-mode");
  EXPECT_EQ(line["error"], "Failed to obtain operation mode!");
}

// The README shows the program's help texts; they must be the program's own.
TEST(CliHabits, ReadmeShowsTheHelpAsTheProgramPrintsIt) {
  const std::string readme = SourceFile("README.md");
  ASSERT_FALSE(readme.empty());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"info", "--help"}, {"download", "--help"}, {"station", "--help"},
           {"records", "--help"}}) {
    const std::string help = RunCli(args).out;
    ASSERT_FALSE(help.empty());
    EXPECT_TRUE(Contains(readme, "```text\n" + help + "```\n"))
        << args[0] << ": README.md does not show this help:\n"
        << help;
  }
  // Its protocol table has one row per protocol of the program's table, with the same facts.
  std::vector<std::string> rows;
  for (const std::string& line : Lines(readme)) {
    if (line.rfind("| `", 0) == 0 && (Contains(line, " | yes | ") || Contains(line, " | no | "))) {
      rows.push_back(line);
    }
  }
  ASSERT_EQ(rows.size(), kProtocols.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ProtocolInfo& protocol = kProtocols[i];
    EXPECT_EQ(rows[i].rfind("| `" + std::string(protocol.name) + "` | " +
                                std::to_string(protocol.defaultBaud) + " | " +
                                (protocol.queryFirst ? "yes" : "no") + " | ",
                            0),
              0u)
        << rows[i];
  }
}

}  // namespace
}  // namespace vid::cli::test
