// Serial-port enumeration: the kernel numbering rule, COM<n> links to real pseudo-terminals,
// process aliases, a fake sysfs tree for kernel devices, and finding the processes using a port.
#include "transport/port_list.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/common_utility.h"  // the port names as the window lists them
#include "transport/port_list_test_hooks.h"

namespace vid {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vid-sp-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? fs::canonical(pattern).string() : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A pseudo-terminal pair; the slave's path is what a port opens.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
        ptsname_r(master_, name, sizeof name) == 0) {
      slave_ = name;
    }
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

std::vector<std::string> Rows(const std::vector<SerialPortInfo>& ports) {
  std::vector<std::string> rows;
  for (const SerialPortInfo& p : ports) {
    rows.push_back(std::to_string(p.number) + " " + p.name + " " + p.devicePath + " | " +
                   p.description);
  }
  return rows;
}

std::string Row(int number, const std::string& path, const std::string& description) {
  return std::to_string(number) + " COM" + std::to_string(number) + " " + path + " | " +
         description;
}

// Every test gets its own ports folder and an empty fake sysfs, so only what it builds is listed.
class SerialPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ports_ = tmp_.path() + "/ports";
    sys_ = tmp_.path() + "/sys";
    dev_ = tmp_.path() + "/dev";
    for (const std::string& d : {ports_, sys_ + "/class/tty", sys_ + "/bus", dev_}) {
      fs::create_directories(d);
    }
    SetSerialPortFolder(ports_);
    SetSerialPortRootsForTest(sys_, dev_);
  }
  void TearDown() override {
    for (const int n : aliases_) UnregisterSerialPortAlias(n);
    SetSerialPortFolder("");
    SetSerialPortRootsForTest("", "");
  }

  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (ports_ + "/" + name).c_str()), 0) << name;
  }
  int Alias(const std::string& path) {
    const int n = RegisterSerialPortAlias(path);
    if (n != 0) aliases_.push_back(n);
    return n;
  }

  // --- fake sysfs ---
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text << "\n";
  }
  // A device directory under devices/, with its bus and (unless empty) its driver.
  std::string Device(const std::string& rel, const std::string& bus, const std::string& driver) {
    const std::string dir = sys_ + "/devices/" + rel;
    fs::create_directories(dir);
    fs::create_directories(sys_ + "/bus/" + bus + "/drivers");
    fs::create_directory_symlink(sys_ + "/bus/" + bus, dir + "/subsystem");
    if (!driver.empty()) {
      const std::string drv = sys_ + "/bus/" + bus + "/drivers/" + driver;
      fs::create_directories(drv);
      fs::create_directory_symlink(drv, dir + "/driver");
    }
    return dir;
  }
  // A tty entry laid out as the kernel does: class/tty/<name> -> <device>/tty/<name>.
  void Tty(const std::string& name, const std::string& device, const std::string& type = "",
           bool devNode = true) {
    const std::string dir = device + "/tty/" + name;
    fs::create_directories(dir);
    fs::create_directory_symlink(device, dir + "/device");
    fs::create_directory_symlink(dir, sys_ + "/class/tty/" + name);
    if (!type.empty()) Write(dir + "/type", type);
    if (devNode) std::ofstream(dev_ + "/" + name).put('\0');
  }

  // Kernel ttys of several families, with the cases the scan must leave out: no driver, no device
  // node, legacy UART placeholders and a tty outside the family table.
  void BuildKernelTree() {
    const std::string pci = "pci0000:00/0000:00:14.0/usb1";
    // ttyUSB3: port device -> interface -> USB device with the ids and strings.
    const std::string usb = Device(pci + "/1-2", "usb", "usb");
    Write(usb + "/idVendor", "0403");
    Write(usb + "/idProduct", "6001");
    Write(usb + "/manufacturer", "FTDI");
    Write(usb + "/product", "FT232R USB UART");
    Write(usb + "/serial", "A9XYZ");
    Device(pci + "/1-2/1-2:1.0", "usb", "ftdi_sio");
    Tty("ttyUSB3", Device(pci + "/1-2/1-2:1.0/ttyUSB3", "usb-serial", "ftdi_sio"));
    Tty("ttyUSB4", Device(pci + "/1-2/1-2:1.0/ttyUSB4", "usb-serial", ""));  // no driver
    Tty("ttyUSB5", Device(pci + "/1-2/1-2:1.0/ttyUSB5", "usb-serial", "ftdi_sio"), "", false);
    // ttyACM0 on an interface whose device has ids only.
    const std::string acm = Device(pci + "/1-3", "usb", "usb");
    Write(acm + "/idVendor", "2341");
    Write(acm + "/idProduct", "0043");
    Tty("ttyACM0", Device(pci + "/1-3/1-3:1.0", "usb", "cdc_acm"));
    // ttyS0 on a PNP UART behind serial-core port devices.
    Device("pnp0/00:00", "pnp", "serial");
    Device("pnp0/00:00/00:00:0", "serial-base", "ctrl");
    Tty("ttyS0", Device("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port"), "4");
    // Legacy 8250 ports on the platform bus: real only with a detected UART type.
    const std::string legacy = Device("platform/serial8250", "platform", "serial8250");
    Tty("ttyS1", legacy, "0");
    Device("platform/serial8250/serial8250:0", "serial-base", "ctrl");
    Tty("ttyS2", Device("platform/serial8250/serial8250:0/serial8250:0.2", "serial-base", "port"),
        "4");
    Tty("ttyS3", Device("platform/serial8250/serial8250:0/serial8250:0.3", "serial-base", "port"),
        "0");
    Tty("ttyS4", Device("platform/serial8250/serial8250:0/serial8250:0.4", "serial-base", "port"));
    Tty("ttyAMA1", Device("platform/fe201000.serial", "amba", "uart-pl011"));
    Tty("ttyGS0", Device("platform/gadget", "platform", "g_serial"));  // outside the table
  }

  TempDir tmp_;
  std::string ports_, sys_, dev_;
  std::vector<int> aliases_;
};

TEST(KernelPortNumberTest, FamilyBasePlusIndex) {
  const struct {
    const char* name;
    std::optional<int> number;
  } cases[] = {
      {"ttyS0", 1},       {"ttyS98", 99},    {"ttyUSB3", 103}, {"ttyACM0", 200}, {"ttyAMA1", 301},
      {"ttyXRUSB2", 402}, {"ttymxc0", 500},  {"ttySAC1", 601}, {"ttyO4", 704},   {"ttyTHS5", 805},
      {"ttyS99", {}},     {"ttyUSB", {}},    {"ttyUSBx", {}},  {"ttyUSB03", {}}, {"ttyUSB-1", {}},
      {"ttyUSB1a", {}},   {"tty0", {}},      {"ttyGS0", {}},   {"ttyS", {}},     {"", {}},
      {"xttyUSB1", {}},   {"ttyUSB100", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(KernelPortNumber(c.name), c.number) << c.name;
}

TEST_F(SerialPortsTest, LinksToPtysAreListedAndOthersIgnored) {
  Pty a, b;
  ASSERT_FALSE(a.slave().empty());
  ASSERT_FALSE(b.slave().empty());
  std::ofstream(tmp_.path() + "/plain").put('x');
  Link("COM7", a.slave());
  Link("COM12", b.slave());
  Link("COM3", tmp_.path() + "/gone");  // dangling
  Link("COM07", a.slave());             // leading zero
  Link("COM0", a.slave());              // not positive
  Link("COMx", a.slave());
  Link("com8", a.slave());
  Link("COM9", tmp_.path() + "/plain");      // not a character device
  std::ofstream(ports_ + "/COM5").put('x');  // not a link

  EXPECT_EQ(Rows(EnumerateSerialPorts()),
            (std::vector<std::string>{Row(7, a.slave(), "link to " + a.slave()),
                                      Row(12, b.slave(), "link to " + b.slave())}));
  ASSERT_TRUE(FindSerialPort(12).has_value());
  EXPECT_EQ(FindSerialPort(12)->devicePath, b.slave());
  EXPECT_FALSE(FindSerialPort(3).has_value());
  EXPECT_EQ(FindSerialPortNumber(b.slave()), 12);
  EXPECT_EQ(FindSerialPortNumber(ports_ + "/COM7"), 7);  // resolved before comparing
  EXPECT_EQ(FindSerialPortNumber(tmp_.path() + "/plain"), std::nullopt);

  CPtrListCtrl list;
  EXPECT_EQ(EnumSerialPortNameW(list), 2);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(list.GetAt(0))), u"COM7");
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(list.GetAt(1))), u"COM12");
  FreeSerialPortNameA(list);
  EXPECT_EQ(list.GetCount(), 0);
  FreeSerialPortNameA(list);
}

TEST_F(SerialPortsTest, AliasesNumberFromThousandAndReuseListedNumbers) {
  Pty a, b, c, d;
  Link("COM4", c.slave());
  Link("COM1000", d.slave());

  const int first = Alias(a.slave());
  EXPECT_EQ(first, 1001);  // 1000 is taken by a link
  EXPECT_EQ(RegisterSerialPortAlias(a.slave()), first);
  const int second = Alias(b.slave());
  EXPECT_GE(second, 1000);
  EXPECT_NE(second, first);
  EXPECT_EQ(RegisterSerialPortAlias(c.slave()), 4);
  EXPECT_EQ(RegisterSerialPortAlias(ports_ + "/COM1000"), 1000);
  EXPECT_EQ(RegisterSerialPortAlias(tmp_.path() + "/missing"), 0);

  const std::optional<SerialPortInfo> port = FindSerialPort(first);
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->name, "COM" + std::to_string(first));
  EXPECT_EQ(port->devicePath, a.slave());
  EXPECT_EQ(port->description, "alias of " + a.slave());

  // An alias outranks a link that later claims its number.
  Link("COM" + std::to_string(second), d.slave());
  EXPECT_EQ(FindSerialPort(second)->devicePath, b.slave());

  UnregisterSerialPortAlias(first);
  EXPECT_FALSE(FindSerialPort(first).has_value());
}

TEST_F(SerialPortsTest, ConcurrentRegistrationsOfOnePathShareANumber) {
  Pty a;
  int got[2] = {};
  std::thread t1([&] { got[0] = RegisterSerialPortAlias(a.slave()); });
  std::thread t2([&] { got[1] = RegisterSerialPortAlias(a.slave()); });
  std::thread reader([] {
    for (int i = 0; i < 20; ++i) (void)EnumerateSerialPorts();
  });
  t1.join();
  t2.join();
  reader.join();
  aliases_.push_back(got[0]);
  EXPECT_GE(got[0], 1000);
  EXPECT_EQ(got[0], got[1]);
}

TEST_F(SerialPortsTest, KernelDevicesFromSysfs) {
  BuildKernelTree();
  EXPECT_EQ(Rows(EnumerateSerialPorts()),
            (std::vector<std::string>{
                Row(1, dev_ + "/ttyS0", "serial"),
                Row(3, dev_ + "/ttyS2", "serial8250"),
                Row(103, dev_ + "/ttyUSB3", "USB 0403:6001 FTDI FT232R USB UART (serial A9XYZ)"),
                Row(200, dev_ + "/ttyACM0", "USB 2341:0043"),
                Row(301, dev_ + "/ttyAMA1", "uart-pl011"),
            }));

  // The ids a usb:VID:PID[:SERIAL] choice matches, from the adapter's USB parent only.
  std::vector<std::string> ids;
  for (const SerialPortInfo& p : EnumerateSerialPorts()) {
    ids.push_back(p.name + " " + p.usbVendor + ":" + p.usbProduct + ":" + p.usbSerial);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"COM1 ::", "COM3 ::", "COM103 0403:6001:A9XYZ",
                                           "COM200 2341:0043:", "COM301 ::"}));

  // A link outranks the kernel device with the same number.
  Pty pty;
  Link("COM103", pty.slave());
  EXPECT_EQ(FindSerialPort(103)->devicePath, pty.slave());
}

// A number is looked up alone, without listing every port; whatever the sources hold, the answer
// must be the full listing's entry for that number, field for field.
TEST_F(SerialPortsTest, LookingANumberUpAgreesWithTheFullListing) {
  BuildKernelTree();
  Tty("ttyUSB0", Device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial",
                        "ftdi_sio"));  // the first number of its family, just past ttyS98's
  Pty a, b, c, d;
  Link("COM103", a.slave());               // outranks the kernel's ttyUSB3
  Link("COM104", b.slave());               // a number whose kernel tty has no driver
  Link("COM200", tmp_.path() + "/gone");   // dangling: the kernel's ttyACM0 keeps 200
  Link("COM0201", b.slave());              // not a COM<n> name
  Link("COM1000", c.slave());
  const int alias = Alias(d.slave());      // 1001
  {
    // A node of our own that goes away: a closed pty's number may be handed to another test's
    // pty at once, bringing the alias back between the listing and the look-ups.
    const std::string gone = tmp_.path() + "/gone-tty";
    std::ofstream(gone).put('x');
    Alias(gone);                           // 1002, its device removed right after
    ASSERT_EQ(unlink(gone.c_str()), 0);
  }
  Link("COM1002", a.slave());              // lists 1002 while that alias's device is away
  ASSERT_EQ(alias, 1001);

  std::map<int, SerialPortInfo> listed;
  for (SerialPortInfo& port : EnumerateSerialPorts()) listed[port.number] = std::move(port);
  const auto text = [](const std::optional<SerialPortInfo>& p) {
    return p ? p->name + " " + p->devicePath + " | " + p->description + " | " + p->usbVendor + ":" +
                   p->usbProduct + ":" + p->usbSerial + " | " + p->accessProblem
             : std::string("none");
  };
  // Every number of the families' ranges, the alias range and the edges between them.
  std::vector<int> numbers = {-1, 0, 400, 500, 598, 699, 700, 800, 898, 899, 900, 100000};
  for (int n = 1; n <= 310; ++n) numbers.push_back(n);
  for (int n = 995; n <= 1010; ++n) numbers.push_back(n);
  for (const int n : numbers) {
    const auto found = listed.find(n);
    EXPECT_EQ(text(FindSerialPort(n)),
              text(found == listed.end() ? std::nullopt : std::optional(found->second)))
        << "COM" << n;
  }
  EXPECT_EQ(listed.count(1002), 1u);

  // Registering a path gives the lowest number the listing holds it under, as a listing would.
  const struct {
    std::string path;
    int number;
  } registered[] = {
      {a.slave(), 103}, {b.slave(), 104},       {c.slave(), 1000},
      {d.slave(), alias}, {dev_ + "/ttyACM0", 200}, {dev_ + "/ttyS2", 3},
      {dev_ + "/ttyUSB0", 100},
  };
  for (const auto& r : registered) EXPECT_EQ(RegisterSerialPortAlias(r.path), r.number) << r.path;
  // A placeholder UART is not listed: its node becomes an alias of its own.
  const int placeholder = Alias(dev_ + "/ttyS1");
  EXPECT_EQ(placeholder, 1003);
  EXPECT_EQ(FindSerialPort(placeholder)->devicePath, dev_ + "/ttyS1");
}

// A device that restarts may come back on another pseudo-terminal behind the same COM<n> link:
// each lookup follows the link as it is now.
TEST_F(SerialPortsTest, ALinkRetargetedIsFollowedAtTheNextLookup) {
  Pty before, after;
  Link("COM5", before.slave());
  EXPECT_EQ(FindSerialPort(5)->devicePath, before.slave());
  ASSERT_EQ(unlink((ports_ + "/COM5").c_str()), 0);
  EXPECT_FALSE(FindSerialPort(5).has_value());
  Link("COM5", after.slave());
  EXPECT_EQ(FindSerialPort(5)->devicePath, after.slave());
}

// Root may open anything, so the check runs in a child that has become "nobody" (without any
// supplementary group) and reports what it saw through its exit status.
TEST_F(SerialPortsTest, PortsThisUserMayNotOpenSayWhyAndTheFix) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to hand the nodes to other owners";
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  const std::string usb = Device("pci0000:00/usb1/1-2", "usb", "usb");
  Write(usb + "/idVendor", "0403");
  Write(usb + "/idProduct", "6001");
  const struct {
    const char* tty;
    gid_t group;
    mode_t mode;
    const char* problem;  // what the child must see; "" for a port it may open
  } cases[] = {
      {"ttyUSB0", 20, 0660, "this user may not open DEV/ttyUSB0: it belongs to group 'GROUP'; run "
                            "sudo usermod -aG GROUP $USER, then log out and in again"},
      {"ttyUSB1", 20, 0666, ""},
      // No group to join would help here.
      {"ttyUSB2", 0, 0600, "this user may not open DEV/ttyUSB2 (owner root, group root, mode "
                           "0600): give it a group of its own that may read and write it (a udev "
                           "rule), or run as its owner"},
  };
  const group* dialout = getgrgid(20);
  const std::string groupName = dialout != nullptr ? dialout->gr_name : "20";
  std::map<std::string, std::string> expected;
  for (const auto& c : cases) {
    Tty(c.tty, Device(std::string("pci0000:00/usb1/1-2/1-2:1.0/") + c.tty, "usb-serial", "ftdi_sio"));
    const std::string node = dev_ + "/" + c.tty;
    ASSERT_EQ(chown(node.c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(node.c_str(), c.mode), 0);
    std::string problem = c.problem;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"DEV", dev_},
                                   {"GROUP", groupName}}) {
      for (std::size_t at = problem.find(from); at != std::string::npos;
           at = problem.find(from, at + to.size())) {
        problem.replace(at, from.size(), to);
      }
    }
    expected["COM" + std::to_string(*KernelPortNumber(c.tty))] = problem;
  }
  // As root every port opens.
  for (const SerialPortInfo& port : EnumerateSerialPorts()) EXPECT_EQ(port.accessProblem, "");

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    std::map<std::string, std::string> seen;
    for (const SerialPortInfo& port : EnumerateSerialPorts()) seen[port.name] = port.accessProblem;
    int wrong = 0;
    for (const auto& [name, problem] : expected) {
      if (seen[name] != problem) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), seen[name].c_str());
        ++wrong;
      }
    }
    _exit(seen.size() == expected.size() ? wrong : 50);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "N: N ports with the wrong text (printed above), 50: a port missing, 100: could not "
         "become nobody";
}

TEST_F(SerialPortsTest, DefaultFolderIsBesideTheExecutable) {
  SetSerialPortFolder("");
  const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(SerialPortFolder(), (program / "ports").string());
  SetSerialPortFolder(ports_);
  EXPECT_EQ(SerialPortFolder(), ports_);
}

TEST(FindProcessesUsingTest, FindsAChildHoldingThePtyOpen) {
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(release[1]);
    alarm(10);
    const int fd = open(pty.slave().c_str(), O_RDWR | O_NOCTTY);
    const char ok = fd >= 0 ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    char byte;
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  pollfd wait{ready[0], POLLIN, 0};
  char ok = '0';
  ASSERT_EQ(poll(&wait, 1, 5000), 1);
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  // This process holds the slave as well, but never counts itself.
  const int own = open(pty.slave().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(own, 0);
  EXPECT_EQ(FindProcessesUsing(pty.slave()), std::vector<int>{child});
  close(own);

  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(ready[0]);
  EXPECT_TRUE(FindProcessesUsing(pty.slave()).empty());
  EXPECT_TRUE(FindProcessesUsing(pty.slave() + "-missing").empty());
}

}  // namespace
}  // namespace vid
