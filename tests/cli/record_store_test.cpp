// The record stores: passwords never shown, one schema in SQLite and PostgreSQL with idempotent
// inserts and bound values, a schema newer than the tool refused, report files read back, the
// summary's counts, and the spool that keeps records while PostgreSQL is away.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "cli/record_db.h"
#include "cli/record_store.h"
#include "cli/records_command.h"
#include "cli_process.h"
#include "pg_server.h"

namespace vid::cli {
namespace {

using test::PgServer;
using test::TempDir;

ReportRecord Record(const std::string& port, int attempt, const std::string& outcome) {
  ReportRecord r;
  r.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798717507089));
  r.host = "line-3";
  r.port = port;
  r.protocol = "command";
  r.baud = 256000;
  r.attempt = attempt;
  r.deviceId = "0x52414452";
  r.image = "fw.bin";
  r.imageSize = 3000;
  r.imageSha256 = std::string(64, 'a');
  r.outcome = outcome;
  r.exitCode = outcome == "ok" ? 0 : 1;
  if (outcome != "ok") r.reason = "transfer: Failed to download, \"3\"\nerror code 2";
  r.bytesSent = 3000;
  r.durationSeconds = 1.5;
  return r;
}

TEST(RecordTargets, PasswordsAreMaskedWhereverTheTargetIsShown) {
  const struct {
    const char* target;
    const char* shown;
  } cases[] = {
      {"postgresql://line:s3cret@db:5432/flash", "postgresql://line:***@db:5432/flash"},
      {"postgres://line:p@ss@db/flash", "postgres://line:***@db/flash"},
      {"postgresql://line@db/flash", "postgresql://line@db/flash"},
      {"postgresql://db/flash?user=line&password=s3cret&sslmode=require",
       "postgresql://db/flash?user=line&password=***&sslmode=require"},
      {"postgresql://db/flash?password=s3cret", "postgresql://db/flash?password=***"},
      {"sqlite:/var/lib/line@3:records.sqlite", "sqlite:/var/lib/line@3:records.sqlite"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedTarget(c.target), c.shown) << c.target;
  EXPECT_EQ(Scrubbed("could not connect with s3cret to db", "postgresql://line:s3cret@db/flash"),
            "could not connect with *** to db");
  EXPECT_EQ(KindOfStore("sqlite:r.sqlite"), StoreKind::kSqlite);
  EXPECT_EQ(KindOfStore("postgres://db/x"), StoreKind::kPostgres);
  EXPECT_EQ(KindOfStore("postgresql.jsonl"), StoreKind::kFile);
}

using DatabaseMaker = std::function<std::unique_ptr<RecordDatabase>(std::string*)>;

// The same checks against both databases: one schema, and outside values never change the SQL.
void CheckDatabase(const DatabaseMaker& make) {
  std::string error;
  std::unique_ptr<RecordDatabase> db = make(&error);
  ASSERT_NE(db, nullptr) << error;
  const std::string hostile = "x'); DROP TABLE attempts; --";
  RecordRow first{"id-1", hostile, CellsOf(Record("COM5", 1, "failed"))};
  RecordRow second{"id-2", "line-3", CellsOf(Record("COM6", 2, "ok"))};
  second.cells[FieldIndex("time")] = "2026-12-31T12:00:00.000Z";
  second.cells[FieldIndex("device_id")] = "0x00001a2b";
  for (const RecordRow* row : {&first, &second, &first}) {
    ASSERT_TRUE(db->Insert(*row, &error)) << error;  // the repeat is no second row
  }
  // A second connection sees the schema made, and the rows as they went in.
  db.reset();
  db = make(&error);
  ASSERT_NE(db, nullptr) << error;
  std::vector<RecordRow> all;
  ASSERT_TRUE(db->Select({}, &all, &error)) << error;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].attemptId, "id-1");
  EXPECT_EQ(all[0].station, hostile);
  EXPECT_EQ(all[0].cells, first.cells);
  EXPECT_EQ(all[1].cells, second.cells);

  const struct {
    RecordFilter filter;
    std::vector<std::string> ids;
  } cases[] = {
      {{.station = hostile}, {"id-1"}},
      {{.station = "x' OR '1'='1"}, {}},
      {{.outcome = "ok"}, {"id-2"}},
      {{.deviceId = "0x52414452"}, {"id-1"}},
      {{.since = "2026-12-31T11:50"}, {"id-2"}},
      {{.since = "2026-12-31"}, {"id-1", "id-2"}},
      {{.imageSha256 = std::string(64, 'a'), .outcome = "failed"}, {"id-1"}},
      {{.imageSha256 = std::string(64, 'b')}, {}},
  };
  for (const auto& c : cases) {
    std::vector<RecordRow> rows;
    ASSERT_TRUE(db->Select(c.filter, &rows, &error)) << error;
    std::vector<std::string> ids;
    for (const RecordRow& row : rows) ids.push_back(row.attemptId);
    EXPECT_EQ(ids, c.ids);
    // A report file read back is filtered the same way.
    std::vector<std::string> matched;
    for (const RecordRow& row : all) {
      if (Matches(c.filter, row)) matched.push_back(row.attemptId);
    }
    EXPECT_EQ(matched, c.ids);
  }
}

TEST(RecordDatabase, SqliteKeepsEachAttemptOnceAndBindsEveryValue) {
  TempDir dir;
  CheckDatabase([&dir](std::string* error) {
    return OpenSqliteDatabase(dir.path() + "/line.sqlite", error);
  });
}

TEST(RecordDatabase, PostgresKeepsEachAttemptOnceAndBindsEveryValue) {
  PgServer server;
  if (!server.running()) GTEST_SKIP() << server.why();
  CheckDatabase([&server](std::string* error) { return OpenPostgresDatabase(server.Url(), error); });
}

TEST(RecordDatabase, ASchemaNewerThanTheToolIsRefused) {
  TempDir dir;
  const std::string path = dir.path() + "/line.sqlite";
  std::string error;
  ASSERT_NE(OpenSqliteDatabase(path, &error), nullptr) << error;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO record_schema VALUES (99)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(OpenSqliteDatabase(path, &error), nullptr);
  EXPECT_NE(error.find("version 99, newer than this tool's (1)"), std::string::npos) << error;
}

TEST(ReportFile, ReadsBackWhatTheWriterWroteAndPassesOverACutLine) {
  TempDir dir;
  const ReportRecord failed = Record("COM5", 1, "failed");  // its reason holds , " and a line break
  const ReportRecord ok = Record("COM6", 2, "ok");
  for (const ReportFormat format : {ReportFormat::kJsonLines, ReportFormat::kCsv}) {
    const std::string path =
        dir.path() + (format == ReportFormat::kCsv ? "/r.csv" : "/r.jsonl");
    {
      auto writer = ReportWriter::Open(path, format, nullptr);
      ASSERT_NE(writer, nullptr);
      ASSERT_TRUE(writer->Append(failed));
    }
    std::ofstream(path, std::ios::app) << (format == ReportFormat::kCsv ? "2026-12-31T1" : "{\"time");
    {
      auto writer = ReportWriter::Open(path, format, nullptr);
      ASSERT_NE(writer, nullptr);
      ASSERT_TRUE(writer->Append(ok));
    }
    std::vector<RecordRow> rows;
    int skipped = 0;
    std::string error;
    ASSERT_TRUE(ReadReportFile(path, &rows, &skipped, &error)) << error;
    ASSERT_EQ(rows.size(), 2u) << path;
    EXPECT_EQ(rows[0].cells, CellsOf(failed)) << path;
    EXPECT_EQ(rows[1].cells, CellsOf(ok)) << path;
    EXPECT_EQ(rows[0].station, "line-3");
    EXPECT_EQ(skipped, 1) << path;
  }
}

TEST(RecordsSummary, CountsAttemptsDevicesAndTheFirstPassYieldPerImageAndStation) {
  const auto row = [](const std::string& station, const char* device, int attempt,
                      const std::string& outcome, const char* image = "aa") {
    ReportRecord r = Record("COM5", attempt, outcome);
    r.imageSha256 = image;
    if (device != nullptr) r.deviceId = device; else r.deviceId.reset();
    return RecordRow{"", station, CellsOf(r)};
  };
  const std::vector<RecordRow> rows = {
      row("a", "0x1", 1, "failed"), row("a", "0x1", 2, "ok"),  // passed on its second attempt
      row("a", "0x2", 1, "ok"),     row("a", "0x3", 1, "port-lost"),
      row("a", nullptr, 1, "ok"),   row("a", nullptr, 1, "failed"),  // pull: no device ID
      row("b", "0x1", 1, "ok"),     row("a", "0x4", 1, "ok", "bb"),
  };
  const std::vector<RecordsSummary> summary = Summarize(rows);
  ASSERT_EQ(summary.size(), 3u);
  const RecordsSummary& a = summary[0];
  EXPECT_EQ(a.station, "a");
  EXPECT_EQ(a.imageSha256, "aa");
  EXPECT_EQ(a.attempts, 6);
  EXPECT_EQ(a.devices, 5);
  EXPECT_EQ(a.passed, 3);
  EXPECT_EQ(a.failed, 3);
  EXPECT_DOUBLE_EQ(a.firstPassYield(), 2.0 / 5.0);
  EXPECT_EQ(a.failures, (std::vector<std::pair<std::string, long long>>{
                            {"failed/transfer", 2}, {"port-lost/transfer", 1}}));
  EXPECT_EQ(summary[1].station, "b");
  EXPECT_EQ(summary[2].imageSha256, "bb");
  EXPECT_EQ(FormatSummary(summary, RecordsOutput::kJson)[0],
            "{\"image_sha256\":\"aa\",\"station\":\"a\",\"attempts\":6,\"devices\":5,\"passed\":3,"
            "\"failed\":3,\"first_pass_yield\":0.400,\"failures\":{\"failed/transfer\":2,"
            "\"port-lost/transfer\":1}}");
}

// The database stops between records and comes back: nothing is lost, nothing arrives twice, the
// order is kept, and no record waits on the database that is away.
TEST(DatabaseSink, SpoolsWhileTheDatabaseIsAwayAndForwardsEachRecordOnceInOrder) {
  PgServer server;
  if (!server.running()) GTEST_SKIP() << server.why();
  TempDir state;
  setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  std::vector<std::string> notices;
  std::mutex noticesMutex;
  const auto notice = [&](const std::string& text) {
    std::lock_guard lock(noticesMutex);
    notices.push_back(text);
  };
  std::string error;
  auto sink = OpenDatabaseSink(server.Url(), "line-3a", notice, &error);
  ASSERT_NE(sink, nullptr) << error;
  ASSERT_TRUE(sink->Append(Record("COM1", 1, "ok"), &error)) << error;

  ASSERT_TRUE(server.Stop());
  for (const char* port : {"COM2", "COM3"}) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(sink->Append(Record(port, 1, "ok"), &error)) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  EXPECT_EQ(sink->Status(), "2 records spooled for " + MaskedTarget(server.Url()));
  {
    std::lock_guard lock(noticesMutex);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[1].find("record spooled in " + state.path() + "/vid-arer/spool.sqlite (2 waiting)"),
              std::string::npos)
        << notices[1];
    EXPECT_EQ(notices[1].find("s3cret"), std::string::npos);
  }
  std::ifstream spool(state.path() + "/vid-arer/spool.sqlite", std::ios::binary);
  const std::string spooled((std::istreambuf_iterator<char>(spool)), {});
  EXPECT_EQ(spooled.find("s3cret"), std::string::npos) << "the spool keeps no password";

  // Back: the running sink sends the spool on its own, before any further record.
  ASSERT_TRUE(server.Start());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!sink->Status().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(sink->Status(), "");

  // Away again while a record waits and the run ends: the next run sends it.
  ASSERT_TRUE(server.Stop());
  ASSERT_TRUE(sink->Append(Record("COM4", 1, "ok"), &error)) << error;
  sink.reset();
  ASSERT_TRUE(server.Start());
  sink = OpenDatabaseSink(server.Url("another"), "line-3a", notice, &error);
  ASSERT_NE(sink, nullptr) << error;
  EXPECT_EQ(sink->Status(), "");

  std::vector<RecordRow> rows;
  ASSERT_TRUE(ReadDatabase(server.Url(), {}, &rows, &error)) << error;
  std::vector<std::string> ports;
  for (const RecordRow& row : rows) ports.push_back(row.cells[FieldIndex("port")].value_or(""));
  EXPECT_EQ(ports, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4"}));
  unsetenv("XDG_STATE_HOME");
}

// A server that takes the connection and never answers (a host gone silent): only the record that
// finds it away waits, for the connection's bound; the records after it go to the spool at once,
// while the sink keeps trying in the background.
TEST(DatabaseSink, NoRecordWaitsOnADatabaseKnownToBeAway) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url =
      "postgresql://vid@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/none";
  TempDir state;
  setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  std::string error;
  auto sink = OpenDatabaseSink(url, "line-3a", {}, &error);
  ASSERT_NE(sink, nullptr) << error;
  using Clock = std::chrono::steady_clock;
  const auto first = Clock::now();
  ASSERT_TRUE(sink->Append(Record("COM1", 1, "ok"), &error)) << error;
  EXPECT_LT(Clock::now() - first, std::chrono::seconds(20));  // the 3 s connection bound, loaded
  // Over the next 5 s the sink tries the silent server again (every 2 s, 3 s each): no record
  // waits for it.
  std::chrono::steady_clock::duration longest{};
  for (int i = 0; i < 25; ++i) {
    const auto started = Clock::now();
    ASSERT_TRUE(sink->Append(Record("COM2", 1, "ok"), &error)) << error;
    longest = std::max(longest, Clock::now() - started);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_LT(longest, std::chrono::seconds(1));
  EXPECT_EQ(sink->Status(), "26 records spooled for " + url);
  sink.reset();
  close(listener);
  unsetenv("XDG_STATE_HOME");
}

// Forwards TCP connections to a port of 127.0.0.1 until frozen: then the bytes stop moving both
// ways, as on a host that froze or a network cut without a reset.
class FreezingProxy {
 public:
  explicit FreezingProxy(int targetPort) : target_(targetPort) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~FreezingProxy() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  void Freeze() { frozen_ = true; }

 private:
  void Run() {
    std::vector<std::pair<int, int>> pairs;  // client, server
    while (!stop_) {
      std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
      if (!frozen_) {
        for (const auto& [client, server] : pairs) {
          fds.push_back({client, POLLIN, 0});
          fds.push_back({server, POLLIN, 0});
        }
      }
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(target_));
        connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pairs.emplace_back(client, server);
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        const auto& pair = pairs[(i - 1) / 2];
        const int from = fds[i].fd, to = from == pair.first ? pair.second : pair.first;
        char buffer[8192];
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n > 0) (void)!write(to, buffer, static_cast<std::size_t>(n));
      }
    }
    for (const auto& [client, server] : pairs) {
      close(client);
      close(server);
    }
  }

  int target_, listener_ = -1, port_ = 0;
  std::atomic<bool> stop_{false}, frozen_{false};
  std::thread thread_;
};

// A server that stops answering in the middle of a statement holds no record beyond the
// statement's bound: the record goes to the spool and the attempt goes on.
TEST(DatabaseSink, AServerThatStopsAnsweringMidStatementHoldsNoRecord) {
  PgServer server;
  if (!server.running()) GTEST_SKIP() << server.why();
  const std::string direct = server.Url();
  const std::size_t colon = direct.rfind(':');
  const int port = std::stoi(direct.substr(colon + 1));
  FreezingProxy proxy(port);
  const std::string url = direct.substr(0, colon + 1) + std::to_string(proxy.port()) +
                          direct.substr(direct.find('/', colon));
  TempDir state;
  setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  std::string error;
  auto sink = OpenDatabaseSink(url, "line-3a", {}, &error);
  ASSERT_NE(sink, nullptr) << error;
  ASSERT_TRUE(sink->Append(Record("COM1", 1, "ok"), &error)) << error;
  EXPECT_EQ(sink->Status(), "");

  proxy.Freeze();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(sink->Append(Record("COM2", 1, "ok"), &error)) << error;
  // The statement's 5 s bound, on a loaded machine; without one it would wait for TCP's minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(sink->Status(), "1 record spooled for " + MaskedTarget(url));
  sink.reset();
  unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace vid::cli
