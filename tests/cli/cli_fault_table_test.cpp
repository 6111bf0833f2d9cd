// vid-arer-cli download against devices and lines that misbehave as real ones do, one row per
// fault and protocol. Every row ends one of two ways: the exact image stored and exit 0, or the
// failure's message, a non-zero exit and the port free for the next program; and no row takes
// longer than the time-outs of its protocol allow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_process.h"
#include "sim/virtual_device.h"

namespace vid::cli::test {
namespace {

using namespace std::chrono_literals;
using sim::DeviceOptions;
using sim::Fault;
using sim::PersonalityKind;

enum class Protocol { kCommand, kPull, kPush };

const char* Name(Protocol protocol) {
  switch (protocol) {
    case Protocol::kCommand: return "command";
    case Protocol::kPull: return "pull";
    case Protocol::kPush: return "push";
  }
  return "";
}

// Small images in several packets each: 4 image packets (chunk limit 256), 5 data requests of 256
// bytes, 4 data packets of 256 bytes.
constexpr std::size_t kImageSize = 1000;

// Messages the device sends, counted from 1, at the middle of each transfer. Command channel: the
// query (enter command mode, 96, 101, 97, leave), enter command mode and the reset, 96 in the boot
// loader, 98, then 99 for packet 0 is reply 9: reply 10 answers packet 1. The device-requested
// loader: its start acceptance, then the requests: 3 asks for offset 256. The tool-pushed loader:
// two file-information answers, then the data answers: 4 answers data packet 1.
std::uint64_t MidTransferReply(Protocol protocol) {
  switch (protocol) {
    case Protocol::kCommand: return 10;
    case Protocol::kPull: return 3;
    case Protocol::kPush: return 4;
  }
  return 1;
}

// The device bytes sent before that reply is under way: how far a hang-up lets the transfer go.
std::uint32_t BytesIntoMidTransferReply(Protocol protocol) {
  switch (protocol) {
    case Protocol::kCommand: return 9 * 16 + 5;  // nine 16-byte replies, then 5 of the tenth
    case Protocol::kPull: return 7 + 15 + 5;     // start acceptance, request at 0, 5 more bytes
    case Protocol::kPush: return 3 * 13 + 5;     // file information twice, data 0, 5 more bytes
  }
  return 0;
}

DeviceOptions BaseDevice(Protocol protocol) {
  DeviceOptions options;
  // The pull loader is reached through the command channel's 102, as on a real device.
  options.personality =
      protocol == Protocol::kPush ? PersonalityKind::kPushLoader : PersonalityKind::kCommandChannel;
  options.runningMode = 2;  // the command download resets into the boot loader first
  options.resetDelayMs = 100;
  options.packetLimit = 256 + 20;
  options.pullChunkSize = 256;
  options.pushPacketSize = 256;
  return options;
}

struct Expect {
  int exit = 0;             // 0: the image stored whole
  std::string shown;        // failures: the text the user sees (stdout or stderr)
  std::chrono::seconds limit;  // the run ends within this
};

struct Row {
  std::string name;
  Protocol protocol;
  std::function<void(DeviceOptions&)> fault;
  Expect expect;
  std::vector<std::string> args;  // beyond download -p COM<n> --protocol P
  bool holdPort = false;          // another program holds the port while the tool runs
  bool portGoes = false;          // the port vanishes for good (hang-up): nothing to reopen
  // The device may have stored the image although the tool cannot know it did: the answer that
  // would have said so never came.
  bool deviceMayStore = false;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name << "/" << Name(row.protocol);
}

Expect Stored(int seconds) {
  return {0, "", std::chrono::seconds(seconds)};
}
Expect Fails(int exit, std::string shown, int seconds) {
  return {exit, std::move(shown), std::chrono::seconds(seconds)};
}

const std::string kTimeOut = "Download Time Out";
const std::string kOpenFailed = "Failed to open the port device!";
std::string PacketFailed(int serial, int code) {
  return "Failed to download, serial no.: " + std::to_string(serial) +
         ", error code: " + std::to_string(code);
}

// Bounds: the command download spends about 2.3 s on the query, the reset pause and its packets
// and waits 3.5 s for an unanswered packet; the loaders spend their 1 s settle time and wait 2 s
// for a missing frame or answer (the tool-pushed one 2 s more for the end packet's).
std::vector<Row> Rows() {
  std::vector<Row> rows;
  const auto add = [&rows](std::string name, Protocol protocol,
                           std::function<void(DeviceOptions&)> fault, Expect expect) {
    rows.push_back({std::move(name), protocol, std::move(fault), std::move(expect), {}, false,
                    false, false});
  };
  const auto each = [&](const std::string& name,
                        const std::function<void(DeviceOptions&, Protocol)>& fault,
                        Expect command, Expect pull, Expect push) {
    const std::pair<Protocol, Expect> cells[] = {
        {Protocol::kCommand, command}, {Protocol::kPull, pull}, {Protocol::kPush, push}};
    for (const auto& [protocol, expect] : cells) {
      add(name, protocol, [fault, protocol](DeviceOptions& o) { fault(o, protocol); }, expect);
    }
  };
  // The command channel's check sum finds the damage and the command goes again; the loaders'
  // frames cannot be resent, so the tool waits for bytes that never come.
  each("BytesLostMidAnswer",
       [](DeviceOptions& o, Protocol p) { o.faults = {Fault::Lose(MidTransferReply(p), 4)}; }, Stored(8),
       Fails(1, kTimeOut, 6), Fails(1, PacketFailed(1, 0), 8));
  // The command channel skips what is no frame; the loaders' answers must begin with their start
  // bytes.
  each("GarbageBeforeAnswer",
       [](DeviceOptions& o, Protocol p) { o.faults = {Fault::Garbage(MidTransferReply(p), 16)}; }, Stored(8),
       Fails(1, kTimeOut, 6), Fails(1, PacketFailed(1, 0), 8));
  each("DeviceStopsAnswering",
       [](DeviceOptions& o, Protocol p) { o.faults = {Fault::Silence(MidTransferReply(p))}; },
       Fails(1, PacketFailed(1, 0), 10), Fails(1, kTimeOut, 6), Fails(1, PacketFailed(1, 0), 9));
  // The device side closes mid-answer, as when the cable is pulled.
  each("CablePulled",
       [](DeviceOptions& o, Protocol p) {
         o.faults = {Fault::HangUpAfter(BytesIntoMidTransferReply(p))};
       },
       Fails(1, "Failed to download, serial no.: ", 8), Fails(1, kTimeOut, 6),
       Fails(1, PacketFailed(1, 0), 8));
  for (Row& row : rows) {
    if (row.name == "CablePulled") row.portGoes = true;
  }
  each("PortHeldByAnotherProgram", [](DeviceOptions&, Protocol) {}, Fails(3, kOpenFailed, 3),
       Fails(3, kOpenFailed, 3), Fails(3, kOpenFailed, 3));
  for (Row& row : rows) {
    if (row.name == "PortHeldByAnotherProgram") row.holdPort = true;
  }
  // Bytes take their wire time, and the device hears only 9600 baud.
  each("SlowDeviceAt9600",
       [](DeviceOptions& o, Protocol) {
         o.pace = true;
         o.expectedBaud = 9600;
       },
       Stored(12), Stored(8), Stored(8));
  // A loader erasing its flash before it answers; the command channel asks again meanwhile.
  each("LateFirstAnswer", [](DeviceOptions& o, Protocol) { o.faults = {Fault::Delay(600, 1, 1)}; },
       Stored(8), Stored(6), Stored(6));
  // Every answer in three parts. 300 ms gaps: the tool-pushed loader's file-information answer must
  // be whole 150 ms after its first six bytes, so only the shorter gaps pass there. The command
  // channel waits for an answer under way instead of asking again, so each exchange takes about
  // its answer's 600 ms.
  each("AnswersInPieces300ms",
       [](DeviceOptions& o, Protocol) { o.faults = {Fault::Split(300)}; }, Stored(11), Stored(12),
       Fails(1, "Failed to send bin file information, error code: 0", 6));
  each("AnswersInPieces120ms",
       [](DeviceOptions& o, Protocol) { o.faults = {Fault::Split(120)}; }, Stored(15), Stored(8),
       Stored(8));
  // Every answer twice. The command channel knows each answer by its sequence number; the
  // tool-pushed download reads the surplus before each packet; the device-requested loader gets
  // every data request twice, answers each, and the loader takes the second answer for the answer
  // to its next request and ends with a status.
  each("EveryAnswerTwice", [](DeviceOptions& o, Protocol) { o.faults = {Fault::Repeat()}; },
       Stored(8), Fails(1, "Failed to download, serial no.: ", 6), Stored(6));
  // The same, and the last packet refused: the refusal must not pass for a later answer.
  each("EveryAnswerTwiceLastRefused",
       [](DeviceOptions& o, Protocol p) {
         o.faults = {Fault::Repeat()};
         if (p == Protocol::kPull) {
           o.pullFinalStatus = 5;
         } else {
           o.refusePacket = sim::Refusal{3, p == Protocol::kCommand ? 7u : 5u};
         }
       },
       Fails(1, PacketFailed(3, 7), 8), Fails(1, "Failed to download, serial no.: ", 6),
       Fails(1, PacketFailed(3, 5), 6));
  // The answer that would end the transfer never comes: to the last image packet (reply 12), the
  // loader's end frame (frame 7, after the request that finds the end of the image), the answer to
  // the end packet (packet 7: two file-information packets, four data packets, then the end).
  each("LastAnswerMissing",
       [](DeviceOptions& o, Protocol p) {
         if (p == Protocol::kCommand) o.faults = {Fault::Silence(12)};
         if (p == Protocol::kPull) o.pullSilentFrom = 7;
         if (p == Protocol::kPush) o.pushNoAnswer = sim::NumberSet::Of(7);
       },
       Fails(1, PacketFailed(3, 0), 10), Fails(1, kTimeOut, 6), Fails(1, kTimeOut, 6));
  for (Row& row : rows) {
    if (row.name == "LastAnswerMissing") row.deviceMayStore = true;
  }
  // Re-enumeration: only a restart takes the port away, and the tool-pushed loader has none.
  add("PortBackLaterThanTheSettleTime", Protocol::kCommand,
      [](DeviceOptions& o) { o.portLoss = {.onReset = true, .onPullLoader = false,
                                           .backAfterMs = 3500}; },
      Stored(10));
  add("PortBackLaterThanTheSettleTime", Protocol::kPull,
      [](DeviceOptions& o) { o.portLoss = {.onReset = false, .onPullLoader = true,
                                           .backAfterMs = 2500}; },
      Stored(8));
  add("PortNeverBack", Protocol::kCommand,
      [](DeviceOptions& o) { o.portLoss = {.onReset = true, .onPullLoader = false,
                                           .backAfterMs = std::nullopt}; },
      Fails(1, "Software-Reset Failed!", 12));
  add("PortNeverBack", Protocol::kPull,
      [](DeviceOptions& o) { o.portLoss = {.onReset = false, .onPullLoader = true,
                                           .backAfterMs = std::nullopt}; },
      Fails(3, kOpenFailed, 10));
  for (Row& row : rows) {
    if (row.name == "PortNeverBack") row.portGoes = true;
  }
  return rows;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// True when a program can open the port and take its lock: the tool released it.
bool PortIsFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// Another program's hold on the port: open with the lock the tool itself takes.
class PortHolder {
 public:
  explicit PortHolder(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~PortHolder() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

class FaultTable : public ::testing::TestWithParam<Row> {};

TEST_P(FaultTable, StoresTheExactImageOrSaysItFailedAndReleasesThePort) {
  const Row& row = GetParam();
  DeviceOptions options = BaseDevice(row.protocol);
  row.fault(options);
  TempDir dir;
  const std::vector<std::uint8_t> image = TestImage(kImageSize, 7);
  const std::string file = dir.Write("fw.bin", image);

  sim::VirtualDevice device(options);
  ASSERT_TRUE(device.Start()) << device.error();
  // By number through the ports folder, as the tool reopens a port after a restart.
  std::filesystem::create_directories(CliPortsFolder());
  const int number = device.LinkAs(CliPortsFolder(), 300000 + static_cast<int>(getpid() % 100000));
  ASSERT_GT(number, 0) << device.error();
  std::vector<std::string> args = {"download", "-p", "COM" + std::to_string(number), "--protocol",
                                   Name(row.protocol)};
  if (row.name == "SlowDeviceAt9600") args.insert(args.end(), {"-b", "9600"});
  args.push_back(file);

  std::optional<PortHolder> holder;
  if (row.holdPort) {
    holder.emplace(device.slavePath());
    ASSERT_TRUE(holder->held());
  }
  const auto start = std::chrono::steady_clock::now();
  const CliResult result = RunCli(args, row.expect.limit + 10s);
  const auto took = std::chrono::steady_clock::now() - start;
  if (holder) holder->Release();

  const std::string shown = result.out + result.err;
  EXPECT_LT(took, row.expect.limit) << "took longer than its time-outs allow";
  const sim::DeviceStats stats = device.stats();
  if (row.expect.exit == 0) {
    EXPECT_EQ(result.exit, 0) << shown;
    EXPECT_TRUE(Contains(result.out, "Download successful!")) << shown;
    EXPECT_EQ(stats.imagesStored, 1u);
    EXPECT_TRUE(stats.storedImage == image) << "the stored image differs from the file";
  } else {
    EXPECT_EQ(result.exit, row.expect.exit) << shown;
    EXPECT_TRUE(Contains(shown, row.expect.shown)) << shown;
    EXPECT_FALSE(Contains(result.out, "Download successful!")) << shown;
    if (!row.deviceMayStore) {
      EXPECT_EQ(stats.imagesStored, 0u);
    }
  }
  if (!row.portGoes) {
    const std::string path = device.slavePath();
    ASSERT_FALSE(path.empty()) << "the port is gone";
    EXPECT_TRUE(PortIsFree(path)) << "the port was left held";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, ::testing::ValuesIn(Rows()), [](const auto& info) {
  return info.param.name + "_" + Name(info.param.protocol);
});

// The device-requested loader ends with status 0 before it asked for the whole image. That is a
// success only where every byte it left out is 0xFF (erased flash needs no writing); otherwise the
// device lacks part of the image, and the tool says how much it sent.
struct EarlyEndRow {
  const char* name;
  std::uint32_t endAfter;  // image bytes the loader takes before it ends
  bool restErased;         // the image's bytes from 500 on are 0xFF
  int exit;
  std::string shown;
  const char* outcome;  // the record's
};

TEST(PullEndsEarly, IsASuccessOnlyWhenWhatWasNotAskedForIsErased) {
  const EarlyEndRow rows[] = {
      {"rest not erased", 500, false, 1,
       "The device ended the transfer with only 500 of 1000 bytes sent!", "failed"},
      {"nothing asked for", 0, false, 1,
       "The device ended the transfer with only 0 of 1000 bytes sent!", "failed"},
      {"rest erased", 500, true, 0,
       "The device did not ask for 500 bytes, all 0xFF: erased flash needs no writing", "ok"},
  };
  for (const EarlyEndRow& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceOptions options = BaseDevice(Protocol::kPull);
    options.pullImageSize = kImageSize;
    options.pullEndAfterBytes = row.endAfter;
    TempDir dir;
    std::vector<std::uint8_t> image = TestImage(kImageSize, 3);
    if (row.restErased) std::fill(image.begin() + 500, image.end(), 0xFF);
    const std::string file = dir.Write("fw.bin", image);
    const std::string report = (std::filesystem::path(dir.Write("report.jsonl", {}))).string();
    sim::VirtualDevice device(options);
    ASSERT_TRUE(device.Start()) << device.error();

    const CliResult result = RunCli({"download", "-p", device.slavePath(), "--protocol", "pull",
                                     "--json", "--report", report, file},
                                    20s);
    EXPECT_EQ(result.exit, row.exit) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, row.shown)) << result.out;
    EXPECT_EQ(Contains(result.out, "Download successful!"), row.exit == 0) << result.out;
    Json line = ResultOf(result);
    EXPECT_EQ(line["ok"], row.exit == 0) << line;
    if (row.exit != 0) {
      EXPECT_TRUE(Contains(TextOf(line, "error"), row.shown)) << line;
    }
    std::ifstream records(report);
    const std::string text((std::istreambuf_iterator<char>(records)),
                           std::istreambuf_iterator<char>());
    std::vector<Json> record = vid::test::ParseJsonLines(text);
    ASSERT_EQ(record.size(), 1u) << text;
    EXPECT_EQ(record[0]["outcome"], row.outcome) << text;
    // The loader stored what it took, erased flash where it asked for nothing.
    if (row.restErased) {
      EXPECT_TRUE(device.stats().storedImage == image);
    }
  }
}

}  // namespace
}  // namespace vid::cli::test
