// The station's live view: its address and token rules, the board's day tally, and the real
// station serving it over HTTP to a client and to headless Chromium, against virtual devices.
#include "cli/station_http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli/station_board.h"
#include "cli/station_page.h"
#include "cli_process.h"
#include "sim/virtual_device.h"

extern char** environ;

namespace vid::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::CliProcess;
using test::TempDir;

TEST(StationHttp, AddressesAndTokens) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
  };
  for (const Case& c : {Case{"8080", "127.0.0.1", 8080}, Case{"0", "127.0.0.1", 0},
                        Case{"0.0.0.0:9000", "0.0.0.0", 9000}, Case{"[::1]:81", "::1", 81},
                        Case{"localhost:81", "localhost", 81}, Case{":81", nullptr, 0},
                        Case{"80a", nullptr, 0}, Case{"65536", nullptr, 0},
                        Case{"host:", nullptr, 0}, Case{"", nullptr, 0}}) {
    std::string error;
    const std::optional<HttpAddress> address = ParseHttpAddress(c.text, &error);
    if (c.host == nullptr) {
      EXPECT_FALSE(address) << c.text;
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(address) << c.text << ": " << error;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"0.0.0.0", "::", "192.168.1.5", "128.0.0.1", "localhost.example",
                           "127.example.net", "127.0.0", "127.0.0.1.5", "127.0.0.256", "127..0.1"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }

  EXPECT_TRUE(SameSecret("s3cret", "s3cret"));
  for (const char* other : {"s3creT", "s3cre", "s3crets", "", "x3cret"}) {
    EXPECT_FALSE(SameSecret("s3cret", other)) << other;
  }
  TempDir dir;
  std::ofstream(dir.path() + "/token") << "  tok-en_1 \nsecond line\n";
  std::ofstream(dir.path() + "/blank") << "   \n";
  std::string error;
  EXPECT_EQ(ReadTokenFile(dir.path() + "/token", &error), "tok-en_1");
  EXPECT_FALSE(ReadTokenFile(dir.path() + "/blank", &error));
  EXPECT_NE(error.find("no token"), std::string::npos);
  EXPECT_FALSE(ReadTokenFile(dir.path() + "/missing", &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

ReportRecord Attempt(const std::string& port, int attempt, const std::string& outcome,
                     std::optional<std::string> id, const std::string& image,
                     std::chrono::system_clock::time_point started) {
  ReportRecord r;
  r.port = port;
  r.attempt = attempt;
  r.outcome = outcome;
  r.deviceId = std::move(id);
  r.imageSha256 = image;
  r.started = started;
  if (outcome != "ok") r.reason = "no answer";
  return r;
}

// The day's tally is the records summary of today's attempts: devices by their ID, or by a first
// attempt without one; passed and failed count attempts; the yield is that of first attempts.
TEST(StationHttp, TheBoardTalliesTodaysDevicesPerImage) {
  const auto now = std::chrono::system_clock::now();
  StationBoard board("line-3", [now] { return now; });
  SerialPortInfo port;
  port.number = 5;
  port.name = "COM5";
  port.devicePath = "/dev/ttyUSB0";
  board.OnState(port, "downloading");
  board.OnProgress(5, 40);
  const std::uint64_t before = board.version();

  board.OnAttempt(Attempt("COM5", 1, "ok", "0x1", "aa", now));       // passed first time
  board.OnAttempt(Attempt("COM5", 1, "failed", "0x2", "aa", now));   // failed, then passed
  board.OnAttempt(Attempt("COM5", 2, "ok", "0x2", "aa", now));
  board.OnAttempt(Attempt("COM6", 1, "failed", std::nullopt, "aa", now));  // no ID, twice failed
  board.OnAttempt(Attempt("COM6", 2, "port-lost", std::nullopt, "aa", now));
  board.OnAttempt(Attempt("COM6", 1, "ok", std::nullopt, "bb", now));     // the next plug-in
  board.OnAttempt(Attempt("COM7", 1, "ok", "0x9", "aa", now - 48h));      // not today
  EXPECT_GT(board.version(), before);

  const json view = json::parse(board.Json());
  EXPECT_EQ(view["station"], "line-3");
  ASSERT_EQ(view["ports"].size(), 1u);
  EXPECT_EQ(view["ports"][0]["name"], "COM5");
  EXPECT_EQ(view["ports"][0]["progress"], 40);
  EXPECT_EQ(view["ports"][0]["device_id"], "0x2");
  EXPECT_EQ(view["ports"][0]["last_outcome"], "ok");

  ASSERT_EQ(view["images"].size(), 2u);
  const json& a = view["images"][0];
  EXPECT_EQ(a["image_sha256"], "aa");
  EXPECT_EQ(a["station"], "line-3");
  EXPECT_EQ(a["attempts"], 5);
  EXPECT_EQ(a["devices"], 3);
  EXPECT_EQ(a["passed"], 2);
  EXPECT_EQ(a["failed"], 3);
  EXPECT_NEAR(a["first_pass_yield"].get<double>(), 1.0 / 3, 1e-3);  // given to 3 places
  EXPECT_EQ(a["failures"], json({{"failed", 2}, {"port-lost", 1}}));
  const json& b = view["images"][1];
  EXPECT_EQ(b["devices"], 1);
  EXPECT_EQ(b["first_pass_yield"].get<double>(), 1.0);

  // The picture goes into the page's script: no text of it may end that script.
  SerialPortInfo odd = port;
  odd.number = 6;
  odd.name = "COM6";
  board.OnState(odd, "</script><script>alert(1)</script>");
  const std::string page = StationPage(board.Json());
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  EXPECT_NE(page.find("<\\/script><script>alert(1)<\\/script>"), std::string::npos);
  board.OnRemoved(6);

  board.OnRemoved(5);
  EXPECT_TRUE(json::parse(board.Json())["ports"].empty());
  // A closed board ends a wait at once.
  board.Close();
  const auto start = std::chrono::steady_clock::now();
  board.WaitForChange(board.version(), std::chrono::steady_clock::now() + 30s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

sim::DeviceOptions BootLoaderDevice() {
  sim::DeviceOptions options;
  options.runningMode = 1;
  options.deviceId = 0x1A2B;
  return options;
}

// The station as a user starts it, from a copy of the program whose ports folder is its own.
class LiveView : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = dir_.path() + "/bin";
    std::filesystem::create_directories(bin + "/ports");
    program_ = bin + "/vid-arer-cli";
    std::filesystem::copy_file(test::CliPath(), program_);
    ports_ = bin + "/ports";
    image_ = dir_.Write("fw.bin", test::TestImage(3000));
  }
  // Starts the station with these options and returns the live view's address ("" on failure).
  std::string Start(std::vector<std::string> args) {
    args.insert(args.begin(), "station");
    args.push_back(image_);
    station_ = std::make_unique<CliProcess>(args, false, program_);
    if (!station_->WaitForErr("watching for devices", 15s)) return "";
    std::smatch m;
    const std::string err = station_->err();
    if (!std::regex_search(err, m, std::regex("live view at http://127\\.0\\.0\\.1:([0-9]+)/"))) {
      return "";
    }
    port_ = std::stoi(m[1]);
    return m[0].str().substr(std::string("live view at ").size());
  }
  std::unique_ptr<sim::VirtualDevice> Plug(int number) {
    auto device = std::make_unique<sim::VirtualDevice>(BootLoaderDevice());
    EXPECT_TRUE(device->Start()) << device->error();
    EXPECT_EQ(device->LinkAs(ports_, number), number) << device->error();
    return device;
  }
  TempDir dir_;
  std::string program_, ports_, image_;
  std::unique_ptr<CliProcess> station_;
  int port_ = 0;
};

// The page, the JSON and the event stream of a station that flashed a device.
TEST_F(LiveView, ServesThePageTheStateAndItsEvents) {
  const std::string url = Start({"--http", "127.0.0.1:0"});
  ASSERT_FALSE(url.empty()) << station_->err();
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(20, 0);

  // The stream's first event is the picture as it is; the next ones follow each change.
  std::vector<json> events;
  std::string pending;
  std::promise<void> connected;  // the first event came: the device is plugged in after it
  std::thread stream([&] {
    client.Get("/events", [&](const char* data, std::size_t size) {
      pending.append(data, size);
      for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
        const std::string event = pending.substr(0, end);
        pending.erase(0, end + 2);
        if (event.rfind("data: ", 0) == 0) {
          events.push_back(json::parse(event.substr(6)));
          if (events.size() == 1) connected.set_value();
        }
        const json& last = events.empty() ? json() : events.back();
        if (!last.is_null() && last["images"].size() == 1) return false;  // flashed: enough
      }
      return true;
    });
  });
  if (connected.get_future().wait_for(20s) != std::future_status::ready) {
    stream.join();  // the request failed, or no event came: it has ended by now or at its time-out
    FAIL() << "the event stream gave no first event";
  }
  const auto device = Plug(7101);
  ASSERT_TRUE(device->WaitFor([](const sim::DeviceStats& s) { return s.imagesStored >= 1; }, 20s));
  stream.join();
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(events.front()["images"].empty());

  httplib::Client api("127.0.0.1", port_);
  httplib::Result state = api.Get("/api/station");
  ASSERT_TRUE(state) << httplib::to_string(state.error());
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
  const json view = json::parse(state->body);
  bool seen = false;
  for (const json& port : view["ports"]) {
    if (port["name"] != "COM7101") continue;
    seen = true;
    EXPECT_EQ(port["last_outcome"], "ok");
    EXPECT_EQ(port["device_id"], "0x00001a2b");
  }
  EXPECT_TRUE(seen) << state->body;
  ASSERT_EQ(view["images"].size(), 1u);
  EXPECT_EQ(view["images"][0]["passed"], 1);
  EXPECT_EQ(view["images"][0]["first_pass_yield"], 1.0);

  httplib::Result page = api.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("EventSource(\"events\")"), std::string::npos);
  EXPECT_EQ(api.Get("/nothing-here")->status, 404);
  station_->Signal(SIGINT);
  EXPECT_EQ(station_->Wait(30s).exit, 130);
}

// Event streams beyond the server's share are refused, so that the page and the JSON always get
// a thread of the server.
TEST_F(LiveView, OpenEventStreamsLeaveRoomForThePage) {
  ASSERT_FALSE(Start({"--http", "127.0.0.1:0"}).empty()) << station_->err();
  const auto openStream = [this] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return -1;
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return -1;
    // Its first event has come when its head and first data have: the stream holds its thread.
    std::string got;
    char buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    while (got.find("data: ") == std::string::npos && poll(&ready, 1, 20000) > 0) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got.find("data: ") != std::string::npos ? fd : -1;
  };
  std::vector<int> streams;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(openStream());
    ASSERT_GE(streams.back(), 0) << "stream " << i + 1;
  }
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(20, 0);
  int status = 0;
  client.Get("/events", [&](const httplib::Response& r) { status = r.status; return false; },
             [](const char*, std::size_t) { return false; });
  EXPECT_EQ(status, 503);
  const httplib::Result state = client.Get("/api/station");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  close(streams.back());
  streams.pop_back();
  // A stream that closed gives its place back once the server notices, at its next write (the
  // keep-alive, 15 s at the latest).
  for (int i = 0; i < 800 && status != 200; ++i) {
    std::this_thread::sleep_for(50ms);
    client.Get("/events", [&](const httplib::Response& r) { status = r.status; return false; },
               [](const char*, std::size_t) { return false; });
  }
  EXPECT_EQ(status, 200);
  for (const int fd : streams) close(fd);
  station_->Signal(SIGINT);
  EXPECT_EQ(station_->Wait(30s).exit, 130);
}

// With a token every request needs it; another address than loopback cannot go without one.
TEST_F(LiveView, ATokenGuardsEveryRequest) {
  const std::string token = dir_.path() + "/token";
  std::ofstream(token) << "line3-Secret\n";
  ASSERT_FALSE(Start({"--http", "127.0.0.1:0", "--http-token-file", token}).empty())
      << station_->err();
  httplib::Client client("127.0.0.1", port_);
  struct Case {
    const char* header;  // nullptr: none
    int status;
  };
  for (const char* path : {"/", "/api/station", "/events"}) {
    for (const Case& c : {Case{nullptr, 401}, Case{"Bearer line3-secret", 401},
                          Case{"Bearer line3-Secret2", 401}, Case{"Basic line3-Secret", 401},
                          Case{"Bearer ", 401}, Case{"Bearer line3-Secret", 200}}) {
      httplib::Headers headers;
      if (c.header != nullptr) headers.emplace("Authorization", c.header);
      // The status is all that is read: the event stream would not end by itself.
      int status = -1;
      std::string authenticate;
      client.Get(
          path, headers,
          [&](const httplib::Response& response) {
            status = response.status;
            authenticate = response.get_header_value("WWW-Authenticate");
            return false;
          },
          [](const char*, std::size_t) { return false; });
      EXPECT_EQ(status, c.status) << path << " " << (c.header ? c.header : "(none)");
      if (c.status == 401) {
        EXPECT_EQ(authenticate.rfind("Bearer", 0), 0u) << authenticate;
      }
    }
  }
  station_->Signal(SIGINT);
  const test::CliResult end = station_->Wait(30s);
  EXPECT_EQ(end.exit, 130);
  EXPECT_EQ(end.err.find("line3-Secret"), std::string::npos) << "the token was shown";

  const test::CliResult open = test::RunCli({"station", "--http", "0.0.0.0:0", image_});
  EXPECT_EQ(open.exit, 2);
  EXPECT_NE(open.err.find("needs --http-token-file"), std::string::npos) << open.err;
}

// What a person sees: the page in headless Chromium, its script fed by the event stream.
TEST_F(LiveView, ThePageShowsTheStationInABrowser) {
  const char* chromium = nullptr;
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(candidate, X_OK) == 0) chromium = candidate;
  }
  ASSERT_NE(chromium, nullptr) << "headless Chromium is needed (scripts/setup.sh installs it)";
  const std::string url = Start({"--http", "127.0.0.1:0"});
  ASSERT_FALSE(url.empty()) << station_->err();
  const auto device = Plug(7102);
  ASSERT_TRUE(device->WaitFor([](const sim::DeviceStats& s) { return s.imagesStored >= 1; }, 20s));
  ASSERT_TRUE(station_->WaitForErr("COM7102 (", 20s));
  std::this_thread::sleep_for(300ms);  // the record follows the stored image

  const std::string screenshot = dir_.path() + "/station.png";
  const std::string dom = dir_.path() + "/dom.html";
  std::vector<std::string> args = {chromium, "--headless", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync",
                                   "--user-data-dir=" + dir_.path() + "/profile",
                                   "--window-size=1100,560"};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses root without it
  const auto run = [&](std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> all = args;
    all.insert(all.end(), extra.begin(), extra.end());
    all.push_back(url);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, chromium, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
      if (waited == 600) {  // a minute: Chromium did not finish the page
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(100ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run({"--dump-dom"}, dom), 0);
  std::stringstream text;
  text << std::ifstream(dom).rdbuf();
  const std::string page = text.str();
  // The rows the script made from the events: the port with its outcome, the image's tally.
  std::smatch row;
  ASSERT_TRUE(std::regex_search(page, row, std::regex("<tr id=\"port-COM7102\"[^>]*>(.*?)</tr>")))
      << page;
  EXPECT_NE(row[0].str().find("class=\"ok\""), std::string::npos) << row[0];
  EXPECT_NE(row[1].str().find("0x00001a2b"), std::string::npos) << row[1];
  EXPECT_NE(row[1].str().find(">ok<"), std::string::npos) << row[1];
  EXPECT_NE(page.find("<td class=\"num yield\">100.0 %</td>"), std::string::npos) << page;

  ASSERT_EQ(run({"--screenshot=" + screenshot}, dir_.path() + "/shot.log"), 0);
  EXPECT_GT(std::filesystem::file_size(screenshot), 5000u);
  if (const char* keep = std::getenv("VID_ARER_KEEP_SCREENSHOT")) {
    std::filesystem::copy_file(screenshot, keep, std::filesystem::copy_options::overwrite_existing);
  }
  station_->Signal(SIGINT);
  EXPECT_EQ(station_->Wait(30s).exit, 130);
}

}  // namespace
}  // namespace vid::cli
