// The serial link on real pseudo-terminals: the master plays the device.
#include "transport/tty_link.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vid {
namespace {

// A pseudo-terminal pair; the test holds the master, the code under test opens the slave by path.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

TEST(RawTermios, SetsRawModeAndAnyRateReadBackOnTheMaster) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const int slave = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  for (std::uint32_t baud : {9600u, 115200u, 256000u, 921600u, 1234567u}) {
    SCOPED_TRACE(baud);
    ASSERT_TRUE(ConfigureRawTermios(slave, baud));
    EXPECT_EQ(ReadTermiosBaud(pty.master()), baud);
    EXPECT_EQ(ReadTermiosBaud(slave), baud);
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | INLCR), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
  }
  EXPECT_FALSE(ConfigureRawTermios(slave, 0));
  close(slave);
  const int file = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_FALSE(ConfigureRawTermios(file, 9600));
  EXPECT_FALSE(ReadTermiosBaud(file).has_value());
  close(file);
}

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Reads from the master until count bytes or the time-out; the device's side of a transfer.
std::vector<std::uint8_t> MasterRead(int master, std::size_t count, int timeoutMs) {
  std::vector<std::uint8_t> out;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint8_t chunk[4096];
  while (out.size() < count && Clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = read(master, chunk, std::min(sizeof chunk, count - out.size()));
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

void MasterWrite(int master, const std::vector<std::uint8_t>& bytes) {
  ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Runs body in a child process under the unprivileged "nobody" identity (when we are root) and
// returns its exit status, or -1 when it did not finish within ten seconds.
int RunAsNobody(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(100);
    }
    _exit(body());
  }
  if (child < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int OpenStatus(const std::string& path) {
  TtyLink link;
  return static_cast<int>(link.Open(path, 115200));
}

// What of the modem-line options a pseudo-terminal shows: it has no DTR or RTS (TIOCMGET fails, and
// the link opens all the same), but it keeps HUPCL, the drop of both lines at the last close. A
// kKeep line turns it off for the open and after the close, so the reopen after a restart does not
// pulse the lines; otherwise it is on.
TEST(TtyLink, ModemLineOptionsSetTheDropAtCloseAndOpenWithoutModemLines) {
  struct Row {
    LinkOptions options;
    bool hangUpOnClose;
  };
  const Row rows[] = {
      {{ModemLine::kOn, ModemLine::kOn}, true},
      {{ModemLine::kOff, ModemLine::kOff}, true},
      {{ModemLine::kKeep, ModemLine::kOn}, false},
      {{ModemLine::kOff, ModemLine::kKeep}, false},
  };
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int lines = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(ModemLineName(row.options.dtr)) + "/" +
                 ModemLineName(row.options.rts));
    TtyLink link;
    ASSERT_EQ(link.Open(pty.slave(), 9600, row.options), LinkError::kNone);
    EXPECT_NE(ioctl(pty.master(), TIOCMGET, &lines), 0);
    EXPECT_EQ(HangUpOnClose(pty.master()), row.hangUpOnClose);
    link.Close();
    EXPECT_EQ(HangUpOnClose(pty.master()), row.hangUpOnClose);
  }
}

TEST(TtyLink, OpensRawAtTheRequestedRateAndMovesBytesBothWays) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  TtyLink link;
  for (std::uint32_t baud : {256000u, 921600u}) {
    SCOPED_TRACE(baud);
    ASSERT_EQ(link.Open(pty.slave(), baud), LinkError::kNone);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(link.path(), pty.slave());
    EXPECT_EQ(link.baud(), baud);
    EXPECT_EQ(ReadTermiosBaud(pty.master()), baud);
  }
  // Bytes that a cooked tty would change: CR, NL, XON/XOFF, ^C, DEL, 8-bit.
  const std::vector<std::uint8_t> special = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0xFF, 0x00, 0x04};
  ASSERT_EQ(link.Write(special.data(), static_cast<int>(special.size()), 1000),
            static_cast<int>(special.size()));
  EXPECT_EQ(MasterRead(pty.master(), special.size(), 2000), special);
  MasterWrite(pty.master(), special);
  std::vector<std::uint8_t> got(special.size());
  EXPECT_EQ(link.Read(got.data(), static_cast<int>(got.size()), 2000),
            static_cast<int>(special.size()));
  EXPECT_EQ(got, special);
  EXPECT_FALSE(MasterRead(pty.master(), 1, 50).size());  // no echo
  link.Close();
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(link.path(), "");
  link.Close();  // harmless twice
}

TEST(TtyLink, BulkTransferLargerThanTheKernelBuffersInBothDirections) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  TtyLink link;
  ASSERT_EQ(link.Open(pty.slave(), 921600), LinkError::kNone);
  std::vector<std::uint8_t> data(300000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 31 + i / 251);

  std::vector<std::uint8_t> received;
  std::thread device([&] { received = MasterRead(pty.master(), data.size(), 10000); });
  EXPECT_EQ(link.Write(data.data(), static_cast<int>(data.size()), 10000),
            static_cast<int>(data.size()));
  device.join();
  EXPECT_EQ(received, data);

  std::thread sender([&] {
    for (std::size_t at = 0; at < data.size();) {
      pollfd p{pty.master(), POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      const ssize_t n =
          write(pty.master(), data.data() + at, std::min<std::size_t>(8192, data.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  });
  std::vector<std::uint8_t> back(data.size());
  EXPECT_EQ(link.Read(back.data(), static_cast<int>(back.size()), 10000),
            static_cast<int>(data.size()));
  sender.join();
  EXPECT_EQ(back, data);
}

TEST(TtyLink, RefusesPathsItCannotUse) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::string missing = pty.slave() + "-missing";
  const struct {
    const char* name;
    std::string path;
    std::uint32_t baud;
    LinkError expected;
  } cases[] = {
      {"no such path", missing, 9600, LinkError::kNoSuchPort},
      {"not under a directory", "/dev/null/x", 9600, LinkError::kNoSuchPort},
      {"not a terminal", "/dev/null", 9600, LinkError::kNotATerminal},
      {"baud rate 0", pty.slave(), 0, LinkError::kUnsupportedBaud},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TtyLink link;
    EXPECT_EQ(link.Open(c.path, c.baud), c.expected);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_STRNE(LinkErrorText(c.expected), LinkErrorText(LinkError::kNone));
  }
  // A failed open leaves nothing behind: the port opens right after.
  TtyLink link;
  EXPECT_EQ(link.Open(pty.slave(), 9600), LinkError::kNone);
}

TEST(TtyLink, SecondOpenIsRefusedAsBusyEvenForRootAndCloseReleasesThePort) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(chmod(pty.slave().c_str(), 0666), 0);
  TtyLink first;
  ASSERT_EQ(first.Open(pty.slave(), 115200), LinkError::kNone);
  TtyLink second;
  EXPECT_EQ(second.Open(pty.slave(), 115200), LinkError::kPortBusy);
  EXPECT_FALSE(second.IsOpen());
  // Another user is refused too, also after the failed attempt above.
  EXPECT_EQ(RunAsNobody([&] { return OpenStatus(pty.slave()); }),
            static_cast<int>(LinkError::kPortBusy));
  // The holder is unaffected by the refused attempts.
  const std::vector<std::uint8_t> ping = {1, 2, 3};
  MasterWrite(pty.master(), ping);
  std::uint8_t got[3] = {};
  EXPECT_EQ(first.Read(got, 3, 1000), 3);

  first.Close();
  // Exclusive mode must not outlive the descriptor, or nobody but root could open the port again.
  EXPECT_EQ(RunAsNobody([&] { return OpenStatus(pty.slave()); }),
            static_cast<int>(LinkError::kNone));
  EXPECT_EQ(second.Open(pty.slave(), 115200), LinkError::kNone);
}

TEST(TtyLink, PermissionDeniedForAUserWithoutAccess) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(chmod(pty.slave().c_str(), geteuid() == 0 ? 0600 : 0000), 0);
  EXPECT_EQ(RunAsNobody([&] { return OpenStatus(pty.slave()); }),
            static_cast<int>(LinkError::kPermissionDenied));
}

TEST(TtyLink, ReadsAreBoundedByTheirTimeOut) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  TtyLink link;
  ASSERT_EQ(link.Open(pty.slave(), 115200), LinkError::kNone);
  std::uint8_t buffer[16];

  MasterWrite(pty.master(), {7, 8, 9});
  auto start = Clock::now();
  EXPECT_EQ(link.Read(buffer, 10, 200), 3);  // short count: the time passed
  long took = MsSince(start);
  EXPECT_GE(took, 195);
  EXPECT_LT(took, 700);
  EXPECT_EQ(buffer[2], 9);
  EXPECT_FALSE(link.hungUp());

  start = Clock::now();
  EXPECT_EQ(link.ReadSome(buffer, 16, 150), 0);
  took = MsSince(start);
  EXPECT_GE(took, 145);
  EXPECT_LT(took, 650);

  EXPECT_EQ(link.Read(buffer, 4, 0), 0);  // no wait at all

  // ReadSome returns with the first bytes, long before its time-out.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MasterWrite(pty.master(), {0x42});
  });
  start = Clock::now();
  EXPECT_EQ(link.ReadSome(buffer, 16, 5000), 1);
  EXPECT_LT(MsSince(start), 2000);
  late.join();
  EXPECT_EQ(buffer[0], 0x42);
}

TEST(TtyLink, WriteIsBoundedWhenTheDeviceReadsNothing) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  TtyLink link;
  ASSERT_EQ(link.Open(pty.slave(), 115200), LinkError::kNone);
  std::vector<std::uint8_t> data(4 << 20, 0x55);
  const auto start = Clock::now();
  const int written = link.Write(data.data(), static_cast<int>(data.size()), 200);
  const long took = MsSince(start);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int>(data.size()));
  EXPECT_GE(took, 195);
  EXPECT_LT(took, 700);
  EXPECT_TRUE(link.Drain(100));  // a pseudo-terminal has no output queue to wait for
}

TEST(TtyLink, NoticesWhenTheDeviceHangsUp) {
  for (bool some : {false, true}) {
    SCOPED_TRACE(some ? "ReadSome" : "Read");
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TtyLink link;
    ASSERT_EQ(link.Open(pty.slave(), 115200), LinkError::kNone);
    std::thread hangUp([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pty.CloseMaster();
    });
    std::uint8_t buffer[8];
    const auto start = Clock::now();
    EXPECT_EQ(some ? link.ReadSome(buffer, 8, 5000) : link.Read(buffer, 8, 5000), 0);
    EXPECT_LT(MsSince(start), 2000);
    hangUp.join();
    EXPECT_TRUE(link.hungUp());
    // A hung-up line answers at once from then on.
    const auto again = Clock::now();
    EXPECT_EQ(link.Read(buffer, 8, 3000), 0);
    EXPECT_LT(MsSince(again), 1000);
    const std::uint8_t byte = 1;
    EXPECT_EQ(link.Write(&byte, 1, 500), 0);
  }
}

// TIOCGSERIAL's view of the flag, through a descriptor of the test's own.
std::optional<bool> DriverLowLatency(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  serial_struct serial{};
  const bool ok = ioctl(fd, TIOCGSERIAL, &serial) == 0;
  close(fd);
  if (!ok) return std::nullopt;
  return (serial.flags & ASYNC_LOW_LATENCY) != 0;
}

TEST(TtyLink, LowLatencyFlagRefusedByAPseudoTerminalLeavesTheLinkWorking) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_FALSE(DriverLowLatency(pty.slave()).has_value());  // ptys have no such flag
  TtyLink link;
  ASSERT_EQ(link.Open(pty.slave(), 921600), LinkError::kNone);
  EXPECT_FALSE(link.lowLatency());
  const std::vector<std::uint8_t> ping = {0x5A, 0xA5};
  ASSERT_EQ(link.Write(ping.data(), 2, 1000), 2);
  EXPECT_EQ(MasterRead(pty.master(), 2, 2000), ping);
}

// A real serial port is needed for the driver's side: VID_ARER_TEST_SERIAL names one (for example
// a USB adapter, /dev/ttyUSB0) that nothing else uses.
TEST(TtyLink, LowLatencyFlagIsOnWhileOpenAndRestoredOnClose) {
  const char* path = std::getenv("VID_ARER_TEST_SERIAL");
  if (path == nullptr || *path == '\0') GTEST_SKIP() << "VID_ARER_TEST_SERIAL names no port";
  const std::optional<bool> before = DriverLowLatency(path);
  if (!before) GTEST_SKIP() << path << ": the driver has no low-latency flag";
  TtyLink link;
  ASSERT_EQ(link.Open(path, 115200), LinkError::kNone);
  EXPECT_TRUE(link.lowLatency());
  link.Close();
  EXPECT_EQ(DriverLowLatency(path), before);
}

TEST(TtyLink, DropsInputThatWaitedBeforeTheOpen) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  {
    // Someone had the port before; the device wrote while it was closed again.
    TtyLink earlier;
    ASSERT_EQ(earlier.Open(pty.slave(), 115200), LinkError::kNone);
  }
  MasterWrite(pty.master(), {'s', 't', 'a', 'l', 'e'});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  TtyLink link;
  ASSERT_EQ(link.Open(pty.slave(), 115200), LinkError::kNone);
  MasterWrite(pty.master(), {'n', 'e', 'w'});
  std::uint8_t buffer[16] = {};
  EXPECT_EQ(link.Read(buffer, 8, 200), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "new");

  MasterWrite(pty.master(), {'x', 'y'});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  link.DiscardInput();
  EXPECT_EQ(link.Read(buffer, 8, 50), 0);
}

}  // namespace
}  // namespace vid

namespace vid {
namespace {

bool ExclusiveFlag(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int on = 1;
  const bool ok = fd >= 0 && ioctl(fd, TIOCGEXCL, &on) == 0;
  if (fd >= 0) close(fd);
  return !ok || on != 0;
}

// The path a process takes when it must end without destructors: every open tty released, and a
// later Close leaves alone the descriptor number the system has handed out again meanwhile.
TEST(TtyLink, ExitReleaseFreesEveryOpenTtyAndCloseAfterwardsTouchesNothing) {
  Pty a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  TtyLink first, second;
  ASSERT_EQ(first.Open(a.slave(), 115200), LinkError::kNone);
  ASSERT_EQ(second.Open(b.slave(), 9600), LinkError::kNone);
  ASSERT_TRUE(ExclusiveFlag(a.slave()));

  ReleaseOpenTtysForExit();
  EXPECT_FALSE(ExclusiveFlag(a.slave()));
  EXPECT_FALSE(ExclusiveFlag(b.slave()));
  TtyLink again;
  EXPECT_EQ(again.Open(a.slave(), 115200), LinkError::kNone);  // neither lock nor flag left

  // Likely the number first's descriptor had; Close must not take it away from its new owner.
  const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reused, 0);
  first.Close();
  second.Close();
  EXPECT_EQ(fcntl(reused, F_GETFD), FD_CLOEXEC);
  close(reused);
  EXPECT_TRUE(again.IsOpen());
  const std::vector<std::uint8_t> ping = {9};
  MasterWrite(a.master(), ping);
  std::uint8_t got = 0;
  EXPECT_EQ(again.Read(&got, 1, 1000), 1);
}

}  // namespace
}  // namespace vid
