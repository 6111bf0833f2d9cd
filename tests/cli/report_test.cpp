// The run report: the exact record lines, appending without rewriting, whole lines from many
// threads and after a kill, the CSV header once, and the USB serial found through a sysfs tree.
#include "cli/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "cli_process.h"

namespace vid::cli {
namespace {

using test::Lines;
using test::TempDir;

// Reads in binary so the bytes compare exactly, line ends included. A file that cannot be opened
// gives an empty string, the same as an empty file, so a check against "" does not show that the
// file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The values are picked to exercise the formatters: quotes and a comma in the image name, a line
// break in the reason, a duration with too many decimals. verify stays unset, so JSON shows null
// for it and CSV an empty last field.
ReportRecord Sample() {
  ReportRecord r;
  // 2026-12-31T11:45:07.089Z
  r.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798717507089));
  r.host = "line-3";
  r.port = "COM5";
  r.device = "/dev/ttyUSB0";
  r.usbSerial = "A50285BI";
  r.protocol = "command";
  r.baud = 256000;
  r.attempt = 2;
  r.runningMode = "App0";
  r.deviceId = "0x52414452";
  r.partition = "App0";
  r.image = "fw, \"final\".bin";
  r.imageSize = 1001;
  r.imageSha256 = "ab01";
  r.outcome = "failed";
  r.exitCode = 1;
  // JSON writes this break as the two characters \n, so the record stays one text line. CSV keeps
  // the break itself inside quotes, so there a record spans two text lines, which the tests that
  // count lines rely on.
  r.reason = "packet 3 refused\nerror code 2";
  r.bytesSent = 3000;
  // Both formats round to three decimals, so 1.23456 comes out as 1.235.
  r.durationSeconds = 1.23456;
  return r;
}

// The expected text is made of raw strings, so \" and \n in it are a backslash and a character,
// just as they must stand in the file.
TEST(ReportRecord, JsonLineHoldsEveryFieldInOrder) {
  EXPECT_EQ(FormatReportRecord(Sample(), ReportFormat::kJsonLines),
            R"({"time":"2026-12-31T11:45:07.089Z","host":"line-3","port":"COM5",)"
            R"("device":"/dev/ttyUSB0","usb_serial":"A50285BI","protocol":"command",)"
            R"("baud":256000,"attempt":2,"running_mode":"App0","device_id":"0x52414452",)"
            R"("partition":"App0","image":"fw, \"final\".bin","image_size":1001,)"
            R"("image_sha256":"ab01","outcome":"failed","exit":1,)"
            R"("reason":"packet 3 refused\nerror code 2","bytes_sent":3000,"duration_s":1.235,)"
            R"("verify":null})");
}

// With the serial reset, two commas meet after /dev/ttyUSB0: an unknown value keeps its column.
// Quotes inside a quoted field are doubled, and plain fields get none.
TEST(ReportRecord, CsvQuotesOnlyWhatNeedsItAndLeavesUnknownEmpty) {
  ReportRecord r = Sample();
  r.usbSerial.reset();
  r.verify = "passed";
  EXPECT_EQ(FormatReportRecord(r, ReportFormat::kCsv),
            "2026-12-31T11:45:07.089Z,line-3,COM5,/dev/ttyUSB0,,command,256000,2,App0,0x52414452,"
            "App0,\"fw, \"\"final\"\".bin\",1001,ab01,failed,1,\"packet 3 refused\nerror code 2\","
            "3000,1.235,passed");
  EXPECT_EQ(CsvHeader(),
            "time,host,port,device,usb_serial,protocol,baud,attempt,running_mode,device_id,"
            "partition,image,image_size,image_sha256,outcome,exit,reason,bytes_sent,duration_s,"
            "verify");
}

TEST(ReportRecord, TimesAreUtcWithMilliseconds) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // The 999 and 001 endings show that milliseconds are neither rounded into the next second nor
  // stripped of their leading zeros.
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400999, "2000-02-29T00:00:00.999Z"},  // a leap day
      {1798761599001, "2026-12-31T23:59:59.001Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Iso8601Utc(system_clock::time_point(milliseconds(c.ms))), c.text);
  }
}

TEST(ReportFormatName, JsonAndCsvOnly) {
  EXPECT_EQ(ParseReportFormat("json"), ReportFormat::kJsonLines);
  EXPECT_EQ(ParseReportFormat("csv"), ReportFormat::kCsv);
  // The name must match exactly: capitals with a trailing blank are refused, whereas the ending of
  // a file name is accepted in capitals (LINE.CSV in a later test).
  EXPECT_EQ(ParseReportFormat("CSV "), std::nullopt);
  EXPECT_EQ(ParseReportFormat(""), std::nullopt);
}

TEST(ReportWriter, AppendsAfterWhatIsThereAndWritesTheCsvHeaderOnce) {
  TempDir dir;
  const std::string json = dir.path() + "/run.jsonl";
  { std::ofstream(json) << "{\"earlier\":1}\n"; }
  {
    auto writer = ReportWriter::Open(json, ReportFormat::kJsonLines, nullptr);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->Append(Sample()));
  }
  EXPECT_EQ(ReadAll(json),
            "{\"earlier\":1}\n" + FormatReportRecord(Sample(), ReportFormat::kJsonLines) + "\n");

  const std::string csv = dir.path() + "/run.csv";
  // The first run creates the file and writes the header. The second finds the header there and
  // adds only its record, so the file ends as the header and two equal records.
  for (int run = 0; run < 2; ++run) {
    auto writer = ReportWriter::Open(csv, ReportFormat::kCsv, nullptr);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->Append(Sample()));
  }
  const std::string line = FormatReportRecord(Sample(), ReportFormat::kCsv) + "\n";
  EXPECT_EQ(ReadAll(csv), CsvHeader() + "\n" + line + line);
}

TEST(ReportWriter, RefusesWhatItCannotAppendTo) {
  TempDir dir;
  // A directory and a file in a folder that does not exist: the open fails for both, and the
  // folder is not made.
  for (const std::string& path : {dir.path(), dir.path() + "/absent/run.jsonl"}) {
    std::string error;
    EXPECT_EQ(ReportWriter::Open(path, ReportFormat::kJsonLines, &error), nullptr) << path;
    // rfind with position 0 matches only at the start, so this is a prefix test: the message must
    // begin with the path.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  }
}

// Eight threads share one writer and append 40 records each, 320 lines in all. Every worker has
// its own port and line length, so each whole line leads back to its writer.
TEST(ReportWriter, LinesFromManyWorkersStayWhole) {
  TempDir dir;
  const std::string path = dir.path() + "/run.jsonl";
  auto writer = ReportWriter::Open(path, ReportFormat::kJsonLines, nullptr);
  ASSERT_NE(writer, nullptr);
  constexpr int kWorkers = 8, kEach = 40;
  std::map<std::string, int> expected;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    ReportRecord r = Sample();
    r.port = "COM" + std::to_string(w);
    r.reason = std::string(3000 + w, 'x');  // long lines, so a torn write would show
    expected[FormatReportRecord(r, ReportFormat::kJsonLines)] = kEach;
    // The record is captured by value because r ends with this turn of the loop while the thread
    // still uses it. The writer is shared by reference and outlives the threads, which are joined
    // below.
    workers.emplace_back([&writer, r] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(writer->Append(r));
    });
  }
  for (std::thread& t : workers) t.join();
  std::map<std::string, int> seen;
  for (const std::string& line : Lines(ReadAll(path))) ++seen[line];
  // Comparing the two maps finds every kind of damage at once: a torn line is an unexpected key,
  // and a lost or doubled line gives a count other than 40.
  EXPECT_EQ(seen, expected);
}

// A run killed mid-way keeps every record it finished, each whole: nothing waits in a buffer.
TEST(ReportWriter, KilledRunLeavesEveryFinishedRecordWhole) {
  TempDir dir;
  const std::string path = dir.path() + "/run.csv";
  const ReportRecord record = Sample();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto writer = ReportWriter::Open(path, ReportFormat::kCsv, nullptr);
    // The child never leaves this loop, so it cannot run on into the test framework. Only SIGKILL
    // ends it, which runs no destructor and flushes nothing.
    for (;;) writer->Append(record);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto lineEnds = [&path] {
    const std::string text = ReadAll(path);
    return std::count(text.begin(), text.end(), '\n');
  };
  // The header is one line end and each record two, so six are reached only with the third record:
  // 1 + 2 * 3 = 7. If the deadline passes first, the checks below fail instead of the test
  // hanging.
  while (lineEnds() < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  // Once the child is reaped no append can still be under way, so the text read next is final.
  waitpid(child, nullptr, 0);

  const std::string text = ReadAll(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::string line = FormatReportRecord(record, ReportFormat::kCsv);
  // A record's reason holds a line break, so a record is two text lines.
  std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], CsvHeader());
  // One header line plus two lines per record is always odd. An even count would mean half a
  // record.
  ASSERT_EQ(lines.size() % 2, 1u);
  for (std::size_t i = 1; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i] + "\n" + lines[i + 1], line) << "record " << i / 2;
  }
}

// A full disk, shown with a file size limit (the kernel writes up to it, then refuses), falling at
// each write a record takes: the CSV header, the line end a cut last line gets, the record itself.
// Whatever the limit cut, the file is left as it was and the writer says the record is lost.
TEST(ReportWriter, ARecordGoesInWholeOrNotAtAll) {
  const std::string json = FormatReportRecord(Sample(), ReportFormat::kJsonLines) + "\n";
  const std::string csvLine = FormatReportRecord(Sample(), ReportFormat::kCsv) + "\n";
  const std::string header = CsvHeader() + "\n";
  // Each case sets a size limit of the starting content plus room. In "header fits, record cut"
  // the header goes in at the open, the record gets 5 bytes and is taken out again, and the header
  // alone remains. In "cut line mended" one byte of room goes to the missing line end and the rest
  // holds the record exactly.
  const struct {
    const char* name;
    std::string before;  // the file's content when the run starts
    ReportFormat format;
    std::size_t room;  // bytes the disk takes beyond what is there
    // opens tells whether Open gives a writer, appends whether the record then goes in. A case
    // that does not open cannot append.
    bool opens, appends;
    std::string after;
  } cases[] = {
      {"header cut", "", ReportFormat::kCsv, 10, false, false, ""},
      {"header fits, record cut", "", ReportFormat::kCsv, header.size() + 5, true, false, header},
      {"no room at all", "{\"a\":1}\n", ReportFormat::kJsonLines, 0, true, false, "{\"a\":1}\n"},
      {"record cut", "{\"a\":1}\n", ReportFormat::kJsonLines, 40, true, false, "{\"a\":1}\n"},
      {"record short by one", "{\"a\":1}\n", ReportFormat::kJsonLines, json.size() - 1, true,
       false, "{\"a\":1}\n"},
      {"line end in, record cut", "{\"a\":1", ReportFormat::kJsonLines, 1, true, false, "{\"a\":1"},
      {"cut line mended", "{\"a\":1", ReportFormat::kJsonLines, 1 + json.size(), true, true,
       "{\"a\":1\n" + json},
      {"exactly room", header, ReportFormat::kCsv, csvLine.size(), true, true, header + csvLine},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.path() + (c.format == ReportFormat::kCsv ? "/r.csv" : "/r.jsonl");
    if (!c.before.empty()) std::ofstream(path, std::ios::binary) << c.before;
    // The child has its own copy of memory, so its error and notices come back through a pipe and
    // its result as the exit code.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The limit is set in a child because it binds the whole process and, once the hard limit is
    // lowered, an ordinary process cannot raise it again for the next case.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      // By default this signal kills a process that writes past the limit. Ignored, it lets the
      // write fail with an error, as on a full disk.
      signal(SIGXFSZ, SIG_IGN);
      // The limit counts the whole file, not the bytes added. For "record cut" it is 8 + 40 = 48
      // bytes.
      const rlimit limit{c.before.size() + c.room, c.before.size() + c.room};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::string error, notices;
      auto writer = ReportWriter::Open(path, c.format, &error,
                                       [&notices](const std::string& n) { notices += n + "\n"; });
      // Exit codes: 0 the record went in, 1 the append failed, 2 the open failed, 3 the pipe could
      // not be written.
      int code = 2;
      if (writer != nullptr) code = writer->Append(Sample(), &error) ? 0 : 1;
      const std::string said = error + "\n" + notices;
      if (write(pipeFds[1], said.data(), said.size()) < 0) code = 3;
      // _exit leaves at once, so the child's copies of the parent's objects, the temporary folder
      // among them, run no destructors, and buffered output is not written twice.
      _exit(code);
    }
    // The parent must close its own write end, or the read loop below would never see the end of
    // the pipe.
    close(pipeFds[1]);
    std::string said;
    char buffer[4096];
    // The pipe is drained before the wait, so a child with much to say cannot block on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.opens ? (c.appends ? 0 : 1) : 2) << c.name << ": " << said;
    EXPECT_EQ(ReadAll(path), c.after) << c.name;
    if (!c.appends) {
      EXPECT_EQ(said.rfind(path + ": ", 0), 0u) << c.name << ": " << said;
    }
    // A notice about the missing line end is expected only if the file began with a cut line and
    // there was room for that one byte. It is given even where the record then fails and the line
    // end is taken out again.
    const bool mended = c.before.size() > 0 && c.before.back() != '\n';
    EXPECT_EQ(said.find("no line end") != std::string::npos, mended && c.room > 0) << c.name;
  }
}

TEST(ReportWriter, RefusesWhatIsNotARegularFileWithoutWaitingForAReader) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo.jsonl";
  // Opening a FIFO for writing normally blocks until a reader comes, and none does here, so the
  // open has to return by itself.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ReportWriter::Open(path, ReportFormat::kJsonLines, &error), nullptr) << path;
    EXPECT_EQ(error, path + ": not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

// Each run keeps to the file's format: one format is never appended to a file of the other.
TEST(ReportWriter, KeepsToTheFormatTheFileHolds) {
  TempDir dir;
  // The content alone decides. A byte order mark before the header and a CRLF after it do not hide
  // the header, and a file with just an empty line is still open to CSV.
  const struct {
    std::string content;
    ReportFormat format;
    bool opens;
  } cases[] = {
      {"{\"time\":\"x\"}\n", ReportFormat::kJsonLines, true},
      {"{\"time\":\"x\"}\n", ReportFormat::kCsv, false},
      {CsvHeader() + "\n", ReportFormat::kCsv, true},
      {"\xEF\xBB\xBF" + CsvHeader() + "\r\n", ReportFormat::kCsv, true},  // as Windows tools write it
      {CsvHeader() + "\n", ReportFormat::kJsonLines, false},
      {"hello\n", ReportFormat::kJsonLines, false},
      {"hello\n", ReportFormat::kCsv, false},
      {"\n", ReportFormat::kCsv, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/r" + std::to_string(i++);
    std::ofstream(path, std::ios::binary) << c.content;
    std::string error;
    EXPECT_EQ(ReportWriter::Open(path, c.format, &error) != nullptr, c.opens) << c.content;
    if (c.opens) {
      EXPECT_EQ(ReadAll(path), c.content) << "nothing is written at the open";
    } else {
      EXPECT_NE(error.find("are not appended to it"), std::string::npos) << error;
    }
  }
  // The format is guessed from the ending of the last path part, whatever its case. In
  // "a.csv/report" the ending belongs to the folder, so there is none.
  const struct {
    const char* name;
    std::optional<ReportFormat> format;
  } names[] = {{"a/line.csv", ReportFormat::kCsv},   {"LINE.CSV", ReportFormat::kCsv},
               {"r.jsonl", ReportFormat::kJsonLines}, {"r.json", ReportFormat::kJsonLines},
               {"r.txt", std::nullopt},               {"a.csv/report", std::nullopt},
               {"report", std::nullopt}};
  for (const auto& n : names) EXPECT_EQ(ReportFormatOfName(n.name), n.format) << n.name;
}

// A lock another process holds is waited for a bounded time, with a word, and then given up.
TEST(ReportWriter, WaitsForALockHeldElsewhereOnlySoLong) {
  TempDir dir;
  const std::string path = dir.path() + "/r.jsonl";
  std::vector<std::string> notices;
  auto writer = ReportWriter::Open(path, ReportFormat::kJsonLines, nullptr,
                                   [&notices](const std::string& n) { notices.push_back(n); },
                                   std::chrono::milliseconds(300));
  ASSERT_NE(writer, nullptr);
  // flock locks belong to the open file: another open of the file stands for another process.
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(writer->Append(Sample(), &error));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  // The bound is 300 ms, but the messages give whole seconds, hence 1 s.
  EXPECT_EQ(error, path + ": locked by another process for 1 s");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("locked by another process: waiting up to 1 s"), std::string::npos);
  // JSON Lines has no header, so after a failed append the file is still empty.
  EXPECT_EQ(ReadAll(path), "");

  // Released during the wait: the record goes in.
  std::thread release([other] {
    // 100 ms is well inside the writer's 300 ms bound, so the append below finds the lock free
    // before it gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flock(other, LOCK_UN);
  });
  // The descriptor still holds the lock from above, and taking it again through the same open file
  // succeeds at once.
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_TRUE(writer->Append(Sample(), &error)) << error;
  // Joined before the close, so the thread does not unlock a descriptor that is already closed.
  release.join();
  close(other);
  EXPECT_EQ(ReadAll(path), FormatReportRecord(Sample(), ReportFormat::kJsonLines) + "\n");
}

// At the open, a lock held elsewhere is waited for only where the open must write (a new file's CSV
// header); a file that holds records is checked by its head alone and opens at once.
TEST(ReportWriter, OpensAFileWithRecordsWithoutWaitingForItsLock) {
  TempDir dir;
  const struct {
    std::string content;
    bool opens;
  } cases[] = {{"", false}, {CsvHeader() + "\n", true}};
  for (const auto& c : cases) {
    // The content's size tells the two files apart: the empty one is r0.csv.
    const std::string path = dir.path() + "/r" + std::to_string(c.content.size()) + ".csv";
    std::ofstream(path, std::ios::binary) << c.content;
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ReportWriter::Open(path, ReportFormat::kCsv, &error, {},
                                 std::chrono::milliseconds(300)) != nullptr,
              c.opens)
        << error;
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.opens) {
      // Less than the full bound, so the open did not sit out the wait for the lock.
      EXPECT_LT(took, std::chrono::milliseconds(300));
    } else {
      EXPECT_EQ(error, path + ": locked by another process for 1 s");
    }
    close(other);
    EXPECT_EQ(ReadAll(path), c.content);
  }
}

// A sysfs tree as the kernel lays it out for a USB serial adapter (the tty's device is the
// adapter's port, below the interface, below the USB device), a CDC ACM device (the tty's device
// is the interface), a USB device without a serial, and a platform UART.
TEST(UsbSerial, FoundOnTheUsbDeviceAboveTheTty) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path sys = dir.path() + "/sys";
  const fs::path dev = dir.path() + "/dev";
  fs::create_directories(dev);
  // Makes a USB device folder. idVendor is there for every device, serial only when one is given.
  // The file's line end is not part of the serial expected below.
  const auto usbDevice = [&](const std::string& at, const char* serial) {
    fs::create_directories(sys / at);
    std::ofstream(sys / at / "idVendor") << "0403\n";
    if (serial != nullptr) std::ofstream(sys / at / "serial") << serial << "\n";
  };
  // Makes the class entry whose device link leads into the device tree, and an empty file that
  // stands for the device node.
  const auto tty = [&](const std::string& name, const std::string& device) {
    fs::create_directories(sys / device);
    fs::create_directories(sys / "class/tty" / name);
    fs::create_symlink(sys / device, sys / "class/tty" / name / "device");
    std::ofstream(dev / name) << "";
  };
  usbDevice("devices/pci0/usb1/1-1", "A50285BI");
  // The link ends two levels below the folder with the serial: ttyUSB0, then 1-1:1.0, then 1-1.
  // For ttyACM0 it is one level, so the search has to climb rather than look at a fixed depth.
  tty("ttyUSB0", "devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0");
  usbDevice("devices/pci0/usb1/1-2", "0123456789");
  tty("ttyACM0", "devices/pci0/usb1/1-2/1-2:1.0");
  usbDevice("devices/pci0/usb1/1-3", nullptr);
  tty("ttyUSB1", "devices/pci0/usb1/1-3/1-3:1.0/ttyUSB1");
  tty("ttyS0", "devices/platform/serial8250");
  // There is no class entry named COM100, so the serial is found only if the link is followed to
  // ttyUSB0 first.
  fs::create_symlink(dev / "ttyUSB0", dir.path() + "/COM100");

  const struct {
    std::string path;
    std::optional<std::string> serial;
  } cases[] = {
      {(dev / "ttyUSB0").string(), "A50285BI"},
      {dir.path() + "/COM100", "A50285BI"},  // through a ports-folder link
      {(dev / "ttyACM0").string(), "0123456789"},
      {(dev / "ttyUSB1").string(), std::nullopt},
      {(dev / "ttyS0").string(), std::nullopt},
      {(dev / "absent").string(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UsbSerialOf(c.path, sys.string()), c.serial) << c.path;
}

}  // namespace
}  // namespace vid::cli
