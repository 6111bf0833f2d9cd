// -p usb:VID:PID[:SERIAL]: which USB adapter of a fake sysfs tree a choice picks, what it says
// when none or several match, and how the program ends for each.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "cli/cli.h"
#include "cli/port_target.h"
#include "cli_process.h"
#include "transport/port_list.h"
#include "transport/port_list_test_hooks.h"

namespace vid::cli::test {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Three USB serial adapters as the kernel lays them out: two of one make told apart by their
// serials, and one without a serial.
class UsbTree : public ::testing::Test {
 protected:
  void SetUp() override {
    sys_ = dir_.path() + "/sys";
    dev_ = dir_.path() + "/dev";
    fs::create_directories(sys_ + "/class/tty");
    fs::create_directories(dev_);
    fs::create_directories(dir_.path() + "/ports");
    Adapter("1-1", "ttyUSB0", "0403", "6001", "A9XYZ");
    Adapter("1-2", "ttyUSB1", "0403", "6001", "B7QRS");
    Adapter("1-3", "ttyACM0", "2341", "0043", "");
    SetSerialPortFolder(dir_.path() + "/ports");
    SetSerialPortRootsForTest(sys_, dev_);
  }
  void TearDown() override {
    SetSerialPortFolder("");
    SetSerialPortRootsForTest("", "");
  }

  void Adapter(const std::string& usbName, const std::string& tty, const std::string& vendor,
               const std::string& product, const std::string& serial) {
    const std::string usb = sys_ + "/devices/usb1/" + usbName;
    const std::string port = usb + "/" + usbName + ":1.0/" + tty;
    fs::create_directories(port + "/tty/" + tty);
    fs::create_directories(sys_ + "/bus/usb/drivers/usb");
    fs::create_directory_symlink(sys_ + "/bus/usb/drivers/usb", port + "/driver");
    std::ofstream(usb + "/idVendor") << vendor << "\n";
    std::ofstream(usb + "/idProduct") << product << "\n";
    if (!serial.empty()) std::ofstream(usb + "/serial") << serial << "\n";
    fs::create_directory_symlink(port, port + "/tty/" + tty + "/device");
    fs::create_directory_symlink(port + "/tty/" + tty, sys_ + "/class/tty/" + tty);
    std::ofstream(dev_ + "/" + tty).put('\0');
  }

  TempDir dir_;
  std::string sys_, dev_;
};

TEST_F(UsbTree, AChoicePicksOneAdapterOrSaysWhyNot) {
  const std::vector<SerialPortInfo> present = EnumerateSerialPorts();
  ASSERT_EQ(present.size(), 3u);
  const std::string both = "COM100 " + dev_ + "/ttyUSB0 usb:0403:6001:A9XYZ, COM101 " + dev_ +
                           "/ttyUSB1 usb:0403:6001:B7QRS";
  const std::string all = both + ", COM200 " + dev_ + "/ttyACM0 usb:2341:0043";
  const struct {
    std::string argument;
    std::string port;  // the port picked, or "" when none is
    int exit;
    std::string error;
  } cases[] = {
      {"usb:0403:6001:A9XYZ", "COM100", 0, ""},
      {"USB:403:6001:B7QRS", "COM101", 0, ""},  // any case, leading zeros left out
      {"usb:2341:43", "COM200", 0, ""},
      {"usb:0403:6001", "", kExitUsage,
       "usb:0403:6001: 2 ports are a USB adapter 0403:6001 (" + both + "); add :SERIAL to pick one"},
      {"usb:0403:6001:a9xyz", "", kExitPort,  // a serial is matched exactly
       "usb:0403:6001:a9xyz: no USB adapter 0403:6001 with serial a9xyz is present; the USB "
       "serial adapters there are: " + all},
      {"usb:1a86:7523", "", kExitPort,
       "usb:1a86:7523: no USB adapter 1a86:7523 is present; the USB serial adapters there are: " +
           all},
      {"usb:0403", "", kExitUsage, "usb:0403: expected usb:VID:PID[:SERIAL]"},
      {"usb:0403:6001:", "", kExitUsage, "expected usb:VID:PID[:SERIAL]"},
      {"usb:10403:6001", "", kExitUsage, "expected usb:VID:PID[:SERIAL]"},
      {"usb:04g3:6001", "", kExitUsage, "expected usb:VID:PID[:SERIAL]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const UsbPick pick = PickUsbPort(c.argument, present);
    EXPECT_EQ(pick.port ? pick.port->name : "", c.port);
    EXPECT_EQ(pick.exit, c.exit);
    if (c.error.empty()) {
      EXPECT_EQ(pick.error, "");
    } else {
      EXPECT_TRUE(Contains(pick.error, c.error)) << pick.error;
    }
  }
  EXPECT_TRUE(Contains(PickUsbPort("usb:2341:0043", {}).error,
                       "no USB serial adapter is present at all"));
}

// The program over the machine's own ports: no adapter of these made-up ids is there.
TEST(CliUsbPort, MalformedIsAUsageErrorAndNoMatchIsAPortError) {
  const CliResult malformed = RunCli({"info", "--json", "-p", "usb:xyz"});
  EXPECT_EQ(malformed.exit, 2);
  EXPECT_TRUE(Contains(malformed.err, "usb:xyz: expected usb:VID:PID[:SERIAL]")) << malformed.err;
  EXPECT_EQ(ResultOf(malformed)["step"], "options");

  const CliResult missing = RunCli({"info", "--json", "-p", "usb:fffe:fffd"});
  EXPECT_EQ(missing.exit, 3);
  EXPECT_TRUE(Contains(missing.err, "usb:fffe:fffd: no USB adapter fffe:fffd is present; "))
      << missing.err;
  EXPECT_EQ(ResultOf(missing)["exit"], 3);

  // The variable may name an adapter too, and is checked the same way.
  setenv("VID_ARER_PORT", "usb:0403", 1);
  const CliResult fromVariable = RunCli({"info"});
  unsetenv("VID_ARER_PORT");
  EXPECT_EQ(fromVariable.exit, 2);
  EXPECT_TRUE(Contains(fromVariable.err, "usb:0403: expected")) << fromVariable.err;
}

}  // namespace
}  // namespace vid::cli::test
