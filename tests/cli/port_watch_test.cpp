// The port watcher: which changes of the port list it reports, and when; against scripted listings
// and against COM<n> links to real pseudo-terminals in a ports folder.
#include "cli/port_watch.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cli_process.h"

namespace vid::cli {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

std::string Describe(const std::vector<PortEvent>& events) {
  std::string text;
  for (const PortEvent& e : events) {
    if (!text.empty()) text += " ";
    text += (e.kind == PortEvent::Kind::kAppeared ? "+" : "-") + e.port.name;
  }
  return text;
}

// Each poll takes the next listing; the last one stays.
struct Script {
  std::vector<std::vector<SerialPortInfo>> listings;
  std::size_t at = 0;
  std::vector<SerialPortInfo> operator()() {
    const std::size_t i = std::min(at, listings.size() - 1);
    ++at;
    return listings[i];
  }
};

SerialPortInfo Port(int number, const std::string& path) {
  SerialPortInfo port;
  port.number = number;
  port.name = "COM" + std::to_string(number);
  port.devicePath = path;
  return port;
}

TEST(PortWatch, ReportsPortsThatStayAndThoseThatGo) {
  TempDir dir;
  // Regular files stand in for device nodes: what matters is the path and its inode.
  const auto node = [&](const std::string& name) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << "";
    return path;
  };
  const SerialPortInfo s0 = Port(1, node("ttyS0"));
  const SerialPortInfo usb0 = Port(100, node("ttyUSB0"));
  const SerialPortInfo usb1 = Port(101, node("ttyUSB1"));
  const SerialPortInfo link5 = Port(5, node("pts3"));
  const SerialPortInfo link5Moved = Port(5, node("pts4"));

  auto script = std::make_shared<Script>();
  script->listings = {
      {s0},              // start: there already, never reported
      {s0, usb0},        // seen once
      {s0, usb0, usb1},  // usb0 twice: appeared; usb1 once
      {s0, usb1},        // usb0 gone; usb1 twice: appeared
      {s0, usb1, link5},
      {s0, usb1, link5},        // COM5 appeared
      {s0, usb1, link5Moved},   // the link now names another pty: a new plug-in
      {s0, usb1, link5Moved},
      {s0, usb0},               // usb0 back for one listing only (a flicker), usb1 and COM5 gone
      {s0},
  };
  PortWatch watch([script] { return (*script)(); });
  EXPECT_EQ(watch.Start().size(), 1u);
  const std::vector<std::string> expected = {"",        "+COM100", "-COM100 +COM101", "",
                                             "+COM5",   "-COM5",   "+COM5",
                                             "-COM5 -COM101", ""};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Describe(watch.Next(0ms)), expected[i]) << "listing " << i + 1;
  }
}

TEST(PortWatch, StopEndsAWaitAtOnce) {
  PortWatch watch([] { return std::vector<SerialPortInfo>{}; }, 50ms);
  watch.Start();
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    watch.Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch.Next(30s).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  stopper.join();
  EXPECT_TRUE(watch.Next(30s).empty());  // and any later one
}

// A feed that gives its words in order, then only time-outs.
class ScriptedFeed : public PortChangeFeed {
 public:
  explicit ScriptedFeed(std::vector<Wake> wakes) : wakes_(std::move(wakes)) {}
  Wake WaitUntil(std::chrono::steady_clock::time_point) override {
    return at_ < wakes_.size() ? wakes_[at_++] : Wake::kTimeout;
  }
  void Interrupt() override {}

 private:
  std::vector<Wake> wakes_;
  std::size_t at_ = 0;
};

TEST(PortWatch, ReadyWordTakesANewPortAtOnceOtherWordWaitsForASecondListing) {
  TempDir dir;
  const std::string path = dir.path() + "/ttyUSB0";
  std::ofstream(path) << "";
  using Wake = PortChangeFeed::Wake;
  // Listings: the start's, the first call's, then the port from the third on. The first call's
  // wait gives the word; ready word lists again at once and takes the port, other word leaves it
  // to the two-listing rule of the calls after.
  struct Case {
    Wake word;
    std::vector<std::string> calls;  // what three calls of Next report
  };
  for (const Case& c : {Case{Wake::kReadyChange, {"+COM100", "", ""}},
                        Case{Wake::kChange, {"", "", "+COM100"}},
                        Case{Wake::kTimeout, {"", "", "+COM100"}}}) {
    auto script = std::make_shared<Script>();
    script->listings = {{}, {}, {Port(100, path)}};
    PortWatch watch([script] { return (*script)(); }, 10ms,
                    std::make_unique<ScriptedFeed>(std::vector<Wake>{c.word}));
    watch.Start();
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(Describe(watch.Next(0ms)), c.calls[i])
          << "word " << static_cast<int>(c.word) << ", call " << i + 1;
    }
  }
}

// With the system's feed a link is seen when it is made, not at the next poll: the interval here
// is longer than the whole test may take.
TEST(PortWatch, TheSystemFeedReportsALinkTheMomentItIsMade) {
  TempDir dir;
  SetSerialPortFolder(dir.path());
  std::unique_ptr<PortChangeFeed> feed = OpenSystemPortChangeFeed(dir.path());
  ASSERT_NE(feed, nullptr) << "inotify is not available";
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  PortWatch watch(EnumerateSerialPorts, 1h, std::move(feed));
  watch.Start();

  std::thread linker([&] {
    std::this_thread::sleep_for(50ms);
    std::filesystem::create_symlink(name, dir.path() + "/COM4712");
  });
  EXPECT_EQ(Describe(watch.Next(60s)), "+COM4712");
  linker.join();

  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    watch.Stop();
  });
  EXPECT_TRUE(watch.Next(60s).empty());
  stopper.join();
  close(slave);
  close(master);
  SetSerialPortFolder("");
}

// The real port list: links named COM<n> to pseudo-terminals, as the virtual device makes them.
TEST(PortWatch, SeesLinksComeAndGoInThePortsFolder) {
  TempDir dir;
  SetSerialPortFolder(dir.path());
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  PortWatch watch(EnumerateSerialPorts, 20ms);
  watch.Start();

  const std::string link = dir.path() + "/COM4711";
  std::filesystem::create_symlink(name, link);
  const std::vector<PortEvent> appeared = watch.Next(5s);
  ASSERT_EQ(Describe(appeared), "+COM4711");
  EXPECT_EQ(appeared[0].port.devicePath, name);

  std::filesystem::remove(link);
  EXPECT_EQ(Describe(watch.Next(5s)), "-COM4711");

  // A link whose pty has closed lists nothing, so the port goes when its device goes.
  std::filesystem::create_symlink(name, link);
  ASSERT_EQ(Describe(watch.Next(5s)), "+COM4711");
  close(slave);
  close(master);
  EXPECT_EQ(Describe(watch.Next(5s)), "-COM4711");
  SetSerialPortFolder("");
}

}  // namespace
}  // namespace vid::cli
