// vid-arer-cli stopped by signals in the middle of a download: whatever the signal and however
// often it comes, the program ends with 130 and its result line, reports no success, and leaves
// the port as it found it (no lock, no exclusive flag), so that the next program can open it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "cli_process.h"
#include "sim/virtual_device.h"

namespace vid::cli::test {
namespace {

using namespace std::chrono_literals;

struct PortState {
  bool opens = false;
  bool exclusive = true;  // TIOCEXCL still set (root ignores it on open, so it is read back)
  bool locked = true;
};

PortState StateOf(const std::string& path) {
  PortState state;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return state;
  state.opens = true;
  int exclusive = 1;
  state.exclusive = ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive != 0;
  state.locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return state;
}

TEST(CliSignals, EverySignalEndsTheDownloadUnsuccessfulAndReleasesThePort) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(8192));
  const struct {
    const char* name;
    std::vector<int> signals;  // sent one right after the other
  } cases[] = {
      {"SigintTwice", {SIGINT, SIGINT}},
      {"SigtermTwice", {SIGTERM, SIGTERM}},
      {"SigintThenSighup", {SIGINT, SIGHUP}},
      {"Sigterm", {SIGTERM}},
      {"Sighup", {SIGHUP}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DeviceOptions options;
    options.personality = sim::PersonalityKind::kPushLoader;
    options.pace = true;  // 9600 baud: about 9 s for the image, of which a fraction passes
    auto device = std::make_unique<sim::VirtualDevice>(options);
    ASSERT_TRUE(device->Start()) << device->error();
    CliProcess cli({"download", "-p", device->slavePath(), "--protocol", "push", "--json", image});
    ASSERT_TRUE(cli.WaitForOut(R"("text":"Downloading)", 10s)) << cli.out();
    ASSERT_TRUE(
        device->WaitFor([](const sim::DeviceStats& s) { return s.imageBytesReceived > 0; }, 10s));
    for (const int signal : c.signals) cli.Signal(signal);
    const CliResult result = cli.Wait(10s);

    EXPECT_EQ(result.exit, 130) << result.err;
    // However it ended, the last line says so, a second signal included.
    EXPECT_EQ(ResultOf(result)["exit"], 130) << result.out;
    EXPECT_EQ(result.out.find("successful"), std::string::npos) << result.out;
    EXPECT_EQ(device->stats().imagesStored, 0u);
    const PortState port = StateOf(device->slavePath());
    EXPECT_TRUE(port.opens);
    EXPECT_FALSE(port.exclusive);
    EXPECT_FALSE(port.locked);
  }
}

// Ctrl-C while the device restarts into its boot loader (the 2 s pause after the software reset,
// then the reopen): a stop like any other, at once, not a failed reset seconds later.
TEST(CliSignals, StopDuringTheResetWaitEndsAtOnceWith130) {
  TempDir dir;
  const std::string image = dir.Write("fw.bin", TestImage(4096));
  sim::DeviceOptions options;
  options.runningMode = 2;  // the application runs: the download resets the device first
  auto device = std::make_unique<sim::VirtualDevice>(options);
  ASSERT_TRUE(device->Start()) << device->error();
  CliProcess cli({"download", "-p", device->slavePath(), "--json", image});
  ASSERT_TRUE(device->WaitFor([](const sim::DeviceStats& s) { return s.resets == 1; }, 10s));
  const auto signalled = std::chrono::steady_clock::now();
  cli.Signal(SIGINT);
  const CliResult result = cli.Wait(10s);

  EXPECT_EQ(result.exit, 130) << result.err;
  // The pause alone would last 2 s, the reopen after it some more.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);
  EXPECT_EQ(result.out.find("Software-Reset Failed"), std::string::npos) << result.out;
  EXPECT_EQ(device->stats().imagesStored, 0u);
}

}  // namespace
}  // namespace vid::cli::test
