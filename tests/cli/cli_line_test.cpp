// vid-arer-cli on a production line, end to end against virtual devices (in this process, and as
// vid-arer-sim processes): the report of download, retries, verify, and the station that flashes
// devices as they appear in its ports folder and disappear, stops on Ctrl-C and ends after --once
// devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "cli_process.h"
#include "device/firmware_image.h"
#include "pg_server.h"
#include "sim/virtual_device.h"

extern char** environ;

namespace vid::cli::test {
namespace {

using namespace std::chrono_literals;
using sim::DeviceOptions;
using sim::VirtualDevice;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

DeviceOptions BootLoaderDevice() {
  DeviceOptions options;
  options.runningMode = 1;
  options.deviceId = 0x1A2B;
  return options;
}

std::unique_ptr<VirtualDevice> StartDevice(DeviceOptions options) {
  auto device = std::make_unique<VirtualDevice>(std::move(options));
  EXPECT_TRUE(device->Start()) << device->error();
  return device;
}

// "port attempt outcome exit" for every record of a JSON-lines report.
std::string CsvHeaderForTest() {
  return "time,host,port,device,usb_serial,protocol,baud,attempt,running_mode,device_id,"
         "partition,image,image_size,image_sha256,outcome,exit,reason,bytes_sent,duration_s,verify";
}

std::vector<std::string> Records(const std::string& path) {
  std::vector<std::string> out;
  for (Json& r : vid::test::ParseJsonLines(ReadAll(path))) {
    out.push_back(TextOf(r, "port") + " " + r["attempt"].dump() + " " + TextOf(r, "outcome") + " " +
                  r["exit"].dump());
  }
  return out;
}

// Another process holding a file's lock (flock) until it is released: a forked child that only
// locks and waits, so that nothing of this process's threads runs in it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = 'n';
    locked_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~LockHolder() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

class LineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = TestImage(3000);
    file_ = dir_.Write("fw.bin", image_);
    report_ = dir_.path() + "/report.jsonl";
  }
  TempDir dir_;
  std::vector<std::uint8_t> image_;
  std::string file_;
  std::string report_;
};

TEST_F(LineRun, DownloadRecordsEachAttemptWithTheImageAndWhatTheQuerySaw) {
  auto device = StartDevice(BootLoaderDevice());
  const CliResult result =
      RunCli({"download", "-p", device->slavePath(), "--report", report_, "--verify", file_});
  ASSERT_EQ(result.exit, 0) << result.err;
  std::vector<Json> lines = vid::test::ParseJsonLines(ReadAll(report_));
  ASSERT_EQ(lines.size(), 1u);
  Json& r = lines[0];
  EXPECT_EQ(r["port"], device->slavePath());
  EXPECT_EQ(r["device"], device->slavePath());
  EXPECT_TRUE(r["usb_serial"].is_null());  // a pseudo-terminal is on no USB bus
  EXPECT_EQ(r["protocol"], "command");
  EXPECT_EQ(r["baud"], 256000);
  EXPECT_EQ(r["running_mode"], "BootLoader");
  EXPECT_EQ(r["device_id"], "0x00001a2b");
  EXPECT_EQ(r["partition"], "App0");
  EXPECT_EQ(r["image"], file_);
  EXPECT_EQ(r["image_size"], 3000);
  EXPECT_EQ(r["image_sha256"], HexDigest(Sha256Of(image_)));
  EXPECT_EQ(r["outcome"], "ok");
  EXPECT_EQ(r["bytes_sent"], 3000);
  EXPECT_EQ(r["verify"], "passed: BootLoader, device 0x00001a2b");
  EXPECT_EQ(TextOf(r, "time").size(), 24u) << r;  // 2026-12-31T11:45:07.089Z
  EXPECT_EQ(device->stats().storedImage, image_);

  // A second run appends, in CSV into another file, with the header once.
  const std::string csv = dir_.path() + "/report.csv";
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(RunCli({"download", "-p", device->slavePath(), "--report", csv, "--report-format",
                      "csv", "-q", file_})
                  .exit,
              0);
  }
  const std::vector<std::string> rows = Lines(ReadAll(csv));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].rfind("time,host,port,device,", 0), 0u);
  EXPECT_NE(rows[2].find(",command,256000,1,BootLoader,0x00001a2b,App0,"), std::string::npos);
}

// A disk that fills while the record goes in: the file stays as it was, and the run says the
// download succeeded but its record was lost (exit 1, step "report"), never a failed transfer.
TEST_F(LineRun, AFullDiskLosesTheRecordWholeAndSaysTheDownloadSucceeded) {
  auto device = StartDevice(BootLoaderDevice());
  const std::string before = "{\"time\":\"earlier\"}\n";
  { std::ofstream(report_, std::ios::binary) << before; }
  const CliResult result = CliProcess({"--fsize=" + std::to_string(before.size() + 100), CliPath(),
                                       "download", "-p", device->slavePath(), "--report", report_,
                                       "--json", "-q", file_},
                                      false, "/usr/bin/prlimit")
                               .Wait();
  EXPECT_EQ(result.exit, 1) << result.err;
  EXPECT_EQ(ReadAll(report_), before);
  const Json line = ResultOf(result);
  EXPECT_EQ(line["ok"], false) << line;
  EXPECT_EQ(line["step"], "report") << line;
  EXPECT_NE(TextOf(line, "error").find("the download succeeded, but the record was lost: " + report_),
            std::string::npos)
      << line;
  EXPECT_EQ(line["bytes_sent"], 3000);
  EXPECT_EQ(device->stats().storedImage, image_);
}

// A report whose lock another process holds past the wait: the record goes to the spool, said so,
// and the download's result stands; the next run that writes the file, the lock free, puts it in
// first, once. The file never holds a part of a record.
TEST_F(LineRun, ARecordWhoseFileStaysLockedIsSpooledAndWrittenByTheNextRun) {
  auto device = StartDevice(BootLoaderDevice());
  const std::string before = "{\"time\":\"earlier\"}\n";
  { std::ofstream(report_, std::ios::binary) << before; }
  setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);  // the children's spool
  const std::vector<std::string> download = {"download", "-p", device->slavePath(), "--report",
                                             report_, "--json", "-q", file_};
  LockHolder holder(report_);
  ASSERT_TRUE(holder.locked());
  const CliResult spooled = RunCli(download);
  EXPECT_EQ(spooled.exit, 0) << spooled.err;
  EXPECT_EQ(ResultOf(spooled)["ok"], true) << spooled.out;
  EXPECT_NE(spooled.err.find(report_ + " is locked by another process: waiting up to 3 s"),
            std::string::npos)
      << spooled.err;
  EXPECT_NE(spooled.err.find("record spooled in " + dir_.path() + "/vid-arer/spool.sqlite"),
            std::string::npos)
      << spooled.err;
  EXPECT_EQ(ReadAll(report_), before);
  holder.Release();

  const CliResult next = RunCli(download);
  // Run from elsewhere, under another name of the same file: the spool knows it all the same.
  const CliResult third = CliProcess({"-c", "cd \"$0\" && exec \"$@\"", dir_.path(),
                                      CliPath(), "download", "-p", device->slavePath(), "--report",
                                      "./report.jsonl", "-q", file_},
                                     false, "/bin/sh")
                              .Wait();
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(next.exit, 0) << next.err;
  EXPECT_NE(next.err.find("1 spooled record sent to " + report_), std::string::npos) << next.err;
  EXPECT_EQ(third.exit, 0) << third.err;
  EXPECT_EQ(third.err.find("spooled"), std::string::npos) << third.err;
  const std::string text = ReadAll(report_);
  ASSERT_EQ(text.rfind(before, 0), 0u);
  const std::vector<Json> lines = vid::test::ParseJsonLines(text.substr(before.size()));
  ASSERT_EQ(lines.size(), 3u) << text;
  for (const Json& line : lines) EXPECT_EQ(line["outcome"], "ok") << line;
  // In the order the attempts were made: the spooled one first.
  EXPECT_LT(TextOf(lines[0], "time"), TextOf(lines[1], "time"));
  EXPECT_LT(TextOf(lines[1], "time"), TextOf(lines[2], "time"));
}

TEST_F(LineRun, TheReportsNameGivesItsFormatAndAFileKeepsItsOwn) {
  auto device = StartDevice(BootLoaderDevice());
  const std::string csv = dir_.path() + "/line.csv";
  ASSERT_EQ(RunCli({"download", "-p", device->slavePath(), "--report", csv, "-q", file_}).exit, 0);
  const std::vector<std::string> rows = Lines(ReadAll(csv));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rfind("time,host,port,", 0), 0u);
  // CSV onto JSON lines, and JSON lines onto CSV, are refused before any port opens.
  { std::ofstream(report_) << "{\"time\":\"earlier\"}\n"; }
  const std::uint64_t bytesIn = device->stats().bytesIn;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--report", report_, "--report-format", "csv"},
        std::vector<std::string>{"--report", csv, "--report-format", "json"}}) {
    std::vector<std::string> all = {"download", "-p", device->slavePath()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(file_);
    const CliResult result = RunCli(all);
    EXPECT_EQ(result.exit, 2) << result.err;
    EXPECT_NE(result.err.find("are not appended to it"), std::string::npos) << result.err;
  }
  EXPECT_EQ(device->stats().bytesIn, bytesIn);
  EXPECT_EQ(Lines(ReadAll(csv)).size(), 2u);
}

TEST_F(LineRun, RefusesWhatCannotWorkBeforeAnyPortIsOpened) {
  auto device = StartDevice(BootLoaderDevice());
  const std::string fifo = dir_.path() + "/fifo.jsonl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--report", dir_.path() + "/absent/r.jsonl"}, "--report "},
      {{"--report", dir_.path()}, "Is a directory"},
      {{"--report", fifo}, ": not a regular file"},  // never waiting for a reader
      {{"--protocol", "push", "--verify"}, "only command can be verified"},
      {{"--retries", "-1"}, "--retries"},
      {{"--report-format", "xml", "--report", report_}, "--report-format"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"download", "-p", device->slavePath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file_);
    const CliResult result = RunCli(args);
    EXPECT_EQ(result.exit, 2) << c.error;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
  EXPECT_EQ(device->stats().bytesIn, 0u);
}

// The station runs a copy of the program, so that its ports folder is its own and no other test's
// devices come its way.
// One download into each kind of store, read back by the records command: the same fields from a
// file and from SQLite, filters, CSV, and what a wrong filter says.
TEST_F(LineRun, RecordsReadsAFileAndADatabaseAlike) {
  auto device = StartDevice(BootLoaderDevice());
  const std::string sqlite = "sqlite:" + dir_.path() + "/line.sqlite";
  for (const std::string& target : {report_, sqlite}) {
    const CliResult run = RunCli({"download", "-p", device->slavePath(), "--report", target,
                                  "--station", "line-3a", "-q", file_});
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  const CliResult fromFile = RunCli({"records", report_, "--json"});
  const CliResult fromDb = RunCli({"records", sqlite, "--json", "--station", "line-3a"});
  ASSERT_EQ(fromFile.exit, 0) << fromFile.err;
  ASSERT_EQ(fromDb.exit, 0) << fromDb.err;
  std::vector<Json> fileLines = JsonOut(fromFile), dbLines = JsonOut(fromDb);
  ASSERT_EQ(fileLines.size(), 1u);
  ASSERT_EQ(dbLines.size(), 1u);
  for (const char* field : {"port", "protocol", "baud", "device_id", "image_sha256", "outcome",
                            "exit", "bytes_sent", "usb_serial", "reason"}) {
    EXPECT_EQ(fileLines[0][field], dbLines[0][field]) << field;
  }
  EXPECT_EQ(dbLines[0]["station"], "line-3a");
  EXPECT_EQ(TextOf(dbLines[0], "attempt_id").size(), 32u) << dbLines[0];
  EXPECT_EQ(fileLines[0]["station"], fileLines[0]["host"]);

  const CliResult csv = RunCli({"records", sqlite, "--csv"});
  ASSERT_EQ(Lines(csv.out).size(), 2u) << csv.out;
  EXPECT_EQ(Lines(csv.out)[0], CsvHeaderForTest() + ",station");
  for (const std::vector<std::string>& filter :
       {std::vector<std::string>{"--outcome", "failed"}, {"--station", "line-9"},
        {"--since", "2999-01-01"}, {"--device-id", "0x1a2c"}}) {
    for (const std::string& source : {report_, sqlite}) {
      std::vector<std::string> args = {"records", source, "--json"};
      args.insert(args.end(), filter.begin(), filter.end());
      const CliResult none = RunCli(args);
      EXPECT_EQ(none.exit, 0) << none.err;
      EXPECT_EQ(none.out, "") << source << " " << filter[0];
    }
  }
  EXPECT_EQ(Lines(RunCli({"records", sqlite, "--json", "--device-id", "0x1A2B"}).out).size(), 1u);
  const struct {
    std::vector<std::string> args;
    const char* error;
  } wrong[] = {
      {{"records", report_, "--since", "yesterday"}, "--since yesterday: expected a UTC time"},
      {{"records", report_, "--image", "abc"}, "expected a SHA-256"},
      {{"records", report_, "--outcome", "fine"}, "--outcome fine: expected one of ok, failed"},
      {{"records", report_, "--json", "--csv"}, "--json and --csv exclude each other"},
      {{"records", "sqlite:" + dir_.path() + "/absent.sqlite"}, "absent.sqlite: no such database"},
      {{"records", dir_.path() + "/absent.jsonl"}, "absent.jsonl: cannot be read"},
  };
  for (const auto& c : wrong) {
    const CliResult result = RunCli(c.args);
    EXPECT_EQ(result.exit, 2) << c.error;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
}

// Several stations, several processes, one PostgreSQL database: every record arrives once, under
// its station, and no password is ever printed.
TEST_F(LineRun, TwoProcessesWriteIntoOnePostgresDatabase) {
  PgServer server;
  if (!server.running()) GTEST_SKIP() << server.why();
  std::vector<std::unique_ptr<VirtualDevice>> devices;
  for (int i = 0; i < 4; ++i) devices.push_back(StartDevice(BootLoaderDevice()));
  std::vector<std::unique_ptr<CliProcess>> runs;
  for (int i = 0; i < 2; ++i) {
    runs.push_back(std::make_unique<CliProcess>(std::vector<std::string>{
        "download", "-p", devices[2 * i]->slavePath(), "-p", devices[2 * i + 1]->slavePath(),
        "--report", server.Url(), "--station", i == 0 ? "line-a" : "line-b", "-q", file_}));
  }
  for (auto& run : runs) {
    const CliResult result = run->Wait();
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.err.find("s3cret"), std::string::npos) << result.err;
  }
  const CliResult all = RunCli({"records", server.Url(), "--json"});
  ASSERT_EQ(all.exit, 0) << all.err;
  std::set<std::string> ids;
  for (const Json& line : JsonOut(all)) ids.insert(TextOf(line, "attempt_id"));
  EXPECT_EQ(ids.size(), 4u) << all.out;
  const CliResult summary = RunCli({"records", server.Url(), "--summary", "--json"});
  std::vector<Json> lines = JsonOut(summary);
  std::sort(lines.begin(), lines.end(),
            [](const Json& a, const Json& b) { return TextOf(a, "station") < TextOf(b, "station"); });
  ASSERT_EQ(lines.size(), 2u) << summary.out;
  const std::string sha = HexDigest(Sha256Of(image_));
  for (std::size_t i = 0; i < 2; ++i) {
    Json expected = Json::parse(R"({"attempts":2,"devices":1,"passed":2,"failed":0,)"
                                R"("first_pass_yield":1.0,"failures":{}})");
    expected["image_sha256"] = sha;
    expected["station"] = std::string("line-") + static_cast<char>('a' + i);
    EXPECT_EQ(lines[i], expected);
  }
  // A wrong password for a server that checks none still never shows the one given.
  const CliResult wrong = RunCli({"records", "postgresql://vid:s3cret@127.0.0.1:1/postgres"});
  EXPECT_EQ(wrong.exit, 2);
  EXPECT_NE(wrong.err.find("postgresql://vid:***@127.0.0.1:1/postgres"), std::string::npos)
      << wrong.err;
  EXPECT_EQ(wrong.err.find("s3cret"), std::string::npos) << wrong.err;
}

class StationRun : public LineRun {
 protected:
  void SetUp() override {
    LineRun::SetUp();
    const std::string bin = dir_.path() + "/bin";
    std::filesystem::create_directories(bin + "/ports");
    program_ = bin + "/vid-arer-cli";
    std::filesystem::copy_file(CliPath(), program_);
    ports_ = bin + "/ports";
  }
  // Starts the station and waits until it watches.
  std::unique_ptr<CliProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), "station");
    args.push_back(file_);
    auto station = std::make_unique<CliProcess>(args, false, program_);
    EXPECT_TRUE(station->WaitForErr("watching for devices", 10s));
    return station;
  }
  std::unique_ptr<VirtualDevice> Plug(DeviceOptions options, int number) {
    auto device = StartDevice(std::move(options));
    EXPECT_EQ(device->LinkAs(ports_, number), number) << device->error();
    return device;
  }
  bool WaitForStored(VirtualDevice& device, std::uint64_t count) {
    return device.WaitFor([&](const sim::DeviceStats& s) { return s.imagesStored >= count; }, 20s);
  }
  std::string program_, ports_;
};

// The database stops in the middle of a station's run and comes back: the device flashed meanwhile
// is recorded in the spool (and said so), the station goes on, and once the server is back every
// record is in the database once.
TEST_F(StationRun, ADatabaseAwayMidRunLosesNoRecord) {
  PgServer server;
  if (!server.running()) GTEST_SKIP() << server.why();
  setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);  // the child's spool
  auto station = Start({"--once", "3", "--report", server.Url(), "--station", "line-3a"});
  unsetenv("XDG_STATE_HOME");
  auto first = Plug(BootLoaderDevice(), 7101);
  ASSERT_TRUE(WaitForStored(*first, 1));
  ASSERT_TRUE(station->WaitForOut("COM7101", 20s));
  ASSERT_TRUE(server.Stop());
  auto second = Plug(BootLoaderDevice(), 7102);
  ASSERT_TRUE(WaitForStored(*second, 1));
  EXPECT_TRUE(station->WaitForErr("record spooled in " + dir_.path() + "/vid-arer/spool.sqlite", 20s));
  ASSERT_TRUE(server.Start());
  // The station sends the spool as soon as the server answers, without waiting for a device.
  EXPECT_TRUE(station->WaitForErr("1 spooled record sent to", 30s));
  auto third = Plug(BootLoaderDevice(), 7103);
  const CliResult result = station->Wait(60s);
  EXPECT_EQ(result.exit, 0) << result.err;
  EXPECT_EQ(result.err.find("s3cret"), std::string::npos);

  const CliResult records = RunCli({"records", server.Url(), "--json"});
  std::vector<std::string> ports;
  for (const Json& line : JsonOut(records)) ports.push_back(TextOf(line, "port"));
  EXPECT_EQ(ports, (std::vector<std::string>{"COM7101", "COM7102", "COM7103"})) << records.out;
}

// A running station whose report stays locked elsewhere spools the record and writes it as soon as
// the lock is free, before the next device's.
TEST_F(StationRun, WritesASpooledRecordOnceTheFilesLockIsFree) {
  setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
  auto station = Start({"--once", "2", "--report", report_});
  unsetenv("XDG_STATE_HOME");
  auto holder = std::make_unique<LockHolder>(report_);
  ASSERT_TRUE(holder->locked());
  auto first = Plug(BootLoaderDevice(), 7201);
  ASSERT_TRUE(WaitForStored(*first, 1));
  ASSERT_TRUE(station->WaitForErr("record spooled in " + dir_.path() + "/vid-arer/spool.sqlite", 20s));
  holder.reset();
  EXPECT_TRUE(station->WaitForErr("1 spooled record sent to " + report_, 30s));
  EXPECT_EQ(Records(report_).size(), 1u) << "written by the station itself, before any device";
  auto second = Plug(BootLoaderDevice(), 7202);
  const CliResult result = station->Wait(60s);
  EXPECT_EQ(result.exit, 0) << result.err;
  EXPECT_EQ(Records(report_), (std::vector<std::string>{"COM7201 1 ok 0", "COM7202 1 ok 0"}))
      << ReadAll(report_);
}

TEST_F(StationRun, FlashesEachDeviceThatAppearsOnceAndEndsAfterOnce) {
  auto before = Plug(BootLoaderDevice(), 7000);  // there before the start: left alone
  auto station = Start({"--once", "3", "--report", report_, "--json", "--verify"});
  auto first = Plug(BootLoaderDevice(), 7001);
  ASSERT_TRUE(WaitForStored(*first, 1));
  auto second = Plug(BootLoaderDevice(), 7002);
  ASSERT_TRUE(WaitForStored(*second, 1));
  // Unplugged once its verify query is done (on a loaded machine it may still run after the image
  // is stored), and a new device on the same port: a new plug-in.
  ASSERT_TRUE(station->WaitForErr("COM7001 (" + first->slavePath() + "): ok", 30s));
  first->Stop();
  std::this_thread::sleep_for(500ms);
  auto third = Plug(BootLoaderDevice(), 7001);
  const CliResult result = station->Wait(30s);
  EXPECT_EQ(result.exit, 0) << result.err;

  std::vector<std::string> records = Records(report_);
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"COM7001 1 ok 0", "COM7001 1 ok 0",
                                               "COM7002 1 ok 0"}));
  EXPECT_EQ(JsonOut(result).size(), 3u);  // --json: each record on stdout too
  EXPECT_EQ(before->stats().imagesStored, 0u);
  // Still plugged while the others were flashed: flashed once, not again.
  EXPECT_EQ(second->stats().imagesStored, 1u);
  for (VirtualDevice* d : {second.get(), third.get()}) EXPECT_EQ(d->stats().storedImage, image_);
}

// One attempt comes to the same record, exit status and retries whichever command runs it: the
// attempt runner is theirs alike. Each case runs through download and through station against a
// device of its own, linked into the program's ports folder so that both name it COM<n>.
TEST_F(StationRun, EachEndOfAnAttemptIsTheSameForDownloadAndStation) {
  enum class Act { kNothing, kUnplug, kInterrupt };  // once the first image packet went
  // Paced at 9600 baud a 3000-byte image takes seconds: time to pull the plug, or press Ctrl-C.
  DeviceOptions slow = BootLoaderDevice();
  slow.pace = true;
  DeviceOptions refusing = BootLoaderDevice();
  refusing.refusePacket = sim::Refusal{1, 5};  // the image itself is turned down
  DeviceOptions failing = BootLoaderDevice();
  failing.statusOverrides[96] = 7;  // the running-mode query fails every time
  const struct {
    const char* name;
    DeviceOptions device;
    std::vector<std::string> args;
    Act act;
    std::vector<std::string> records;  // "attempt outcome exit"
    int exit;
    const char* reason;  // in the record's reason, and the result line's error or reason
  } cases[] = {
      {"LostPort", slow, {"-b", "9600"}, Act::kUnplug, {"1 port-lost 1"}, 1, "went away"},
      {"Refusal", refusing, {"--retries", "2"}, Act::kNothing, {"1 refused 1"}, 1, "refused"},
      {"Interrupt", slow, {"-b", "9600"}, Act::kInterrupt, {"1 interrupted 130"}, 130,
       "interrupted"},
      {"Retry", failing, {"--retries", "1"}, Act::kNothing, {"1 failed 1", "2 failed 1"}, 1,
       "firmware query"},
  };
  int number = 7500;
  for (const auto& c : cases) {
    for (const std::string command : {"download", "station"}) {
      SCOPED_TRACE(std::string(c.name) + " " + command);
      const std::string report = dir_.path() + "/" + c.name + "-" + command + ".jsonl";
      std::vector<std::string> args = {"--report", report};
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::unique_ptr<CliProcess> run;
      std::unique_ptr<VirtualDevice> device;
      ++number;
      if (command == "download") {
        device = Plug(c.device, number);
        args.insert(args.begin(), command);
        args.insert(args.end(), {"-p", "COM" + std::to_string(number), "--json", file_});
        run = std::make_unique<CliProcess>(args, false, program_);
      } else {
        if (c.act != Act::kInterrupt) args.insert(args.end(), {"--once", "1"});
        run = Start(args);  // appends the file
        device = Plug(c.device, number);
      }
      if (c.act != Act::kNothing) {
        ASSERT_TRUE(device->WaitFor(
            [](const sim::DeviceStats& s) {
              const auto it = s.framesByCode.find(99);
              return it != s.framesByCode.end() && it->second >= 1;
            },
            20s));
        if (c.act == Act::kUnplug) device->Stop();
        if (c.act == Act::kInterrupt) run->Signal(SIGINT);
      }
      const CliResult result = run->Wait(60s);
      EXPECT_EQ(result.exit, c.exit) << result.err;
      std::vector<std::string> records;
      const std::string port = "COM" + std::to_string(number) + " ";
      for (const std::string& r : Records(report)) {
        EXPECT_EQ(r.rfind(port, 0), 0u) << r;
        records.push_back(r.substr(port.size()));
      }
      EXPECT_EQ(records, c.records);
      std::vector<Json> lines = vid::test::ParseJsonLines(ReadAll(report));
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(TextOf(lines.back(), "reason").find(c.reason), std::string::npos) << lines.back();
      if (command == "download") {
        // The result line tells the last attempt as its record does.
        Json line = ResultOf(result);
        EXPECT_EQ(line["exit"], lines.back()["exit"]) << line;
        EXPECT_NE((TextOf(line, "error") + TextOf(line, "reason")).find(c.reason),
                  std::string::npos)
            << line;
        if (c.records.size() > 1) {
          EXPECT_EQ(line["attempt"], 2) << line;
        }
      }
      EXPECT_EQ(device->stats().imagesStored, 0u);
    }
  }
}

// vid-arer-sim as a process of its own: linked into the ports folder at its start, unlinked when it
// ends (SIGTERM), as a device on a USB adapter comes and goes.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = VID_ARER_SIM_PATH;
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Its first line, "COM<n> <slave path>", once it is linked.
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
    close(fds[0]);
  }
  ~SimProcess() { Stop(); }
  const std::string& line() const { return line_; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

TEST_F(StationRun, FlashesVirtualDeviceProcessesAsTheyComeAndGo) {
  auto station = Start({"--once", "2", "--report", report_});
  const std::string flash = dir_.path() + "/flash";
  const auto sim = [&](int number, const std::string& flashFile) {
    return std::make_unique<SimProcess>(std::vector<std::string>{
        "--mode", "1", "--link-dir", ports_, "--first-number", std::to_string(number), "--flash",
        flashFile});
  };
  auto first = sim(7400, flash + "1.bin");
  ASSERT_EQ(first->line().rfind("COM7400 /dev/", 0), 0u) << first->line();
  ASSERT_TRUE(station->WaitForErr("COM7400 (", 10s));
  ASSERT_TRUE(station->WaitForErr("ok, unplug for the next", 20s));
  first->Stop();  // unplugged; the next device comes on the same port
  std::this_thread::sleep_for(500ms);
  auto second = sim(7400, flash + "2.bin");
  const CliResult result = station->Wait(30s);
  EXPECT_EQ(result.exit, 0) << result.err;
  EXPECT_EQ(Records(report_), (std::vector<std::string>{"COM7400 1 ok 0", "COM7400 1 ok 0"}));
  second->Stop();
  const std::string sent(image_.begin(), image_.end());
  EXPECT_EQ(ReadAll(flash + "1.bin"), sent);
  EXPECT_EQ(ReadAll(flash + "2.bin"), sent);
}

// A device whose port goes away at its reset into the boot loader and comes back under the same
// number (a USB device that re-enumerates) is still the device being flashed: one record, no second
// download.
TEST_F(StationRun, APortThatRestartsDuringItsOwnDownloadIsNotANewDevice) {
  DeviceOptions restarting = BootLoaderDevice();
  restarting.runningMode = 2;
  restarting.resetDelayMs = 50;
  restarting.portLoss = {.onReset = true, .onPullLoader = false, .backAfterMs = 300};
  auto station = Start({"--report", report_});
  auto device = Plug(restarting, 7200);
  ASSERT_TRUE(WaitForStored(*device, 1));
  std::this_thread::sleep_for(1500ms);  // several listings with the port back
  station->Signal(SIGINT);
  const CliResult result = station->Wait(30s);
  EXPECT_EQ(result.exit, 130) << result.err;
  EXPECT_EQ(Records(report_), std::vector<std::string>{"COM7200 1 ok 0"});
  EXPECT_EQ(device->stats().portLosses, 1u);
  EXPECT_EQ(device->stats().imagesStored, 1u);
}

TEST_F(StationRun, DrawsItsTableInPlaceOnATerminal) {
  auto station = std::make_unique<CliProcess>(
      std::vector<std::string>{"station", "--once", "1", file_}, true, program_);
  ASSERT_TRUE(station->WaitForErr("watching for devices", 10s));
  auto device = Plug(BootLoaderDevice(), 7300);
  const CliResult result = station->Wait(30s);
  EXPECT_EQ(result.exit, 0) << result.err;
  EXPECT_NE(result.err.find("PORT     DEVICE"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("COM7300  " + device->slavePath()), std::string::npos);
  EXPECT_NE(result.err.find("\x1b[J"), std::string::npos);  // redrawn over itself
  EXPECT_NE(result.err.find("1 done (1 ok, 0 not), 0 running"), std::string::npos);
  EXPECT_NE(result.out.find("COM7300 (" + device->slavePath() + "): ok"), std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace vid::cli::test
