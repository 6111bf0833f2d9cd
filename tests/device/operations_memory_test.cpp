// The three downloads and the firmware query over an in-memory line, against the virtual device's
// own personalities: the image the device stored, the last line the user reads, and the waits the
// operations must sit out, measured on the line's clock while the wall clock hardly moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "memory_rig.h"
#include "sim/command_device.h"

namespace vid {
namespace {

using test::Bytes;
using test::CountingBytes;
using test::MemoryRig;
using namespace std::chrono_literals;

struct MemoryCase {
  const char* name = "";
  OperationType type = OperationType::kCommandModeDownload;
  Bytes image;
  std::function<void(sim::DeviceOptions&)> device = [](sim::DeviceOptions&) {};
  std::string lastLog;  // the last log line the operation wrote
  bool stored = false;
  OperationOutcome outcome = OperationOutcome::kFailed;
  // The least time the operation must spend on the line: the waits it may not cut short.
  std::chrono::milliseconds mandated{0};
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kSuccess = "log Download successful! \r\n";

const MemoryCase kCases[] = {
    {.name = "CommandDownloadStores",
     .image = CountingBytes(3000),
     .device = [](sim::DeviceOptions& o) { o.runningMode = 1; },
     .lastLog = kSuccess,
     .stored = true,
     .outcome = OperationOutcome::kSucceeded},
    // No answer to the second image packet: every resend goes unanswered for the packet time-out;
    // the error code is the value of the last answer, the first packet's.
    {.name = "CommandDownloadSilentPacket",
     .image = CountingBytes(3000),
     .device =
         [](sim::DeviceOptions& o) {
           o.runningMode = 1;
           o.faults.push_back(sim::Fault::Silence(3));
         },
     .lastLog = "log Failed to download, serial no.: 1, error code: 0\r\n",
     .mandated = 3500ms},
    {.name = "PullDownloadStores",
     .type = OperationType::kDeviceRequestedDownload,
     .image = CountingBytes(3000),
     .device =
         [](sim::DeviceOptions& o) {
           o.personality = sim::PersonalityKind::kPullLoader;
           o.pullChunkSize = 1024;
           o.pullImageSize = 3000;
         },
     .lastLog = kSuccess,
     .stored = true,
     .outcome = OperationOutcome::kSucceeded},
    {.name = "PullDownloadSilentLoader",
     .type = OperationType::kDeviceRequestedDownload,
     .image = CountingBytes(3000),
     .device =
         [](sim::DeviceOptions& o) {
           o.personality = sim::PersonalityKind::kPullLoader;
           o.pullChunkSize = 1024;
           o.pullImageSize = 3000;
           o.pullSilentFrom = 3;
         },
     .lastLog = "log Download Time Out\r\n",
     .mandated = 2000ms},
    {.name = "PushDownloadStores",
     .type = OperationType::kPushedPacketDownload,
     .image = CountingBytes(1000),
     .device =
         [](sim::DeviceOptions& o) {
           o.personality = sim::PersonalityKind::kPushLoader;
           o.pushPacketSize = 256;
         },
     .lastLog = kSuccess,
     .stored = true,
     .outcome = OperationOutcome::kSucceeded},
    {.name = "PushDownloadUnansweredPacket",
     .type = OperationType::kPushedPacketDownload,
     .image = CountingBytes(1000),
     .device =
         [](sim::DeviceOptions& o) {
           o.personality = sim::PersonalityKind::kPushLoader;
           o.pushPacketSize = 256;
           o.pushNoAnswer = sim::NumberSet::Of(5);
         },
     .lastLog = "log Failed to download, serial no.: 2, error code: 0\r\n",
     .mandated = 2000ms},
    {.name = "FirmwareQueryAnswers",
     .type = OperationType::kFirmwareInfoQuery,
     .image = {},
     .device =
         [](sim::DeviceOptions& o) {
           o.runningMode = 2;
           o.deviceId = 0x1A2B;
         },
     .lastLog = "log Device ID: 0x1a2b\r\n",
     .outcome = OperationOutcome::kSucceeded},
    {.name = "FirmwareQuerySilentDevice",
     .type = OperationType::kFirmwareInfoQuery,
     .image = {},
     .device = [](sim::DeviceOptions& o) { o.faults.push_back(sim::Fault::Silence(2)); },
     .lastLog = "log Failed to obtain operation mode!\r\n",
     .mandated = 3500ms},
};

std::string LastLog(const std::vector<std::string>& events) {
  const auto it = std::find_if(events.rbegin(), events.rend(),
                               [](const std::string& e) { return e.rfind("log ", 0) == 0; });
  return it == events.rend() ? std::string() : *it;
}

class OperationsOverMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(OperationsOverMemory, EndAsOverAPtyWithoutTheWallClockWaits) {
  const MemoryCase& c = GetParam();
  sim::DeviceOptions options;
  c.device(options);
  MemoryRig rig(options);
  if (!c.image.empty()) rig.SetImage(c.image);
  rig.state().bootLoader = 1;
  rig.state().partitionTag = 1;

  const auto wallStart = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.Run(c.type), c.outcome);
  const auto wall = std::chrono::steady_clock::now() - wallStart;

  EXPECT_EQ(LastLog(rig.events().events()), c.lastLog);
  EXPECT_EQ(rig.stats().imagesStored, c.stored ? 1u : 0u);
  if (c.stored) {
    EXPECT_EQ(rig.stats().storedImage, c.image);
  }
  EXPECT_TRUE(rig.PortClosed());
  EXPECT_GE(rig.lineTime(), c.mandated);
  // The line's clock jumps over every wait; what is left is computing (sanitizers included).
  EXPECT_LT(wall, 1s) << "line time " << rig.lineTime().count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Cases, OperationsOverMemory, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The device-requested loader ends with status 0 before it has asked for the whole image: a
// failure naming what was sent, unless every byte it left out is 0xFF.
TEST(PullEndsEarlyOverMemory, SucceedsOnlyWhenTheRestIsErased) {
  const std::string kErasedNote =
      "log The device did not ask for 2000 bytes, all 0xFF: erased flash needs no writing\r\n";
  const struct {
    const char* name;
    std::uint32_t size;
    std::uint32_t chunk;
    std::uint32_t endAfter;
    bool restErased;  // the image's bytes from 1000 on are 0xFF
    sim::PullOrder order;
    std::vector<std::string> lastLogs;
    OperationOutcome outcome;
  } rows[] = {
      {"rest not erased",
       3000,
       500,
       1000,
       false,
       sim::PullOrder::kSequential,
       {"log The device ended the transfer with only 1000 of 3000 bytes sent!\r\n"},
       OperationOutcome::kFailed},
      {"nothing asked for",
       3000,
       500,
       0,
       false,
       sim::PullOrder::kSequential,
       {"log The device ended the transfer with only 0 of 3000 bytes sent!\r\n"},
       OperationOutcome::kFailed},
      // Asked out of order, the first 1000 bytes are not what was sent.
      {"shuffled",
       3000,
       500,
       1000,
       true,
       sim::PullOrder::kShuffled,
       {"log The device ended the transfer with only 1000 of 3000 bytes sent!\r\n"},
       OperationOutcome::kFailed},
      {"rest erased",
       3000,
       500,
       1000,
       true,
       sim::PullOrder::kSequential,
       {kErasedNote, kSuccess},
       OperationOutcome::kSucceeded},
      // A request larger than one answer can carry: the tool sends 65526 bytes, the loader asks
      // for 4474 more and then ends.
      {"capped answer",
       100000,
       70000,
       70000,
       false,
       sim::PullOrder::kSequential,
       {"log The device ended the transfer with only 70000 of 100000 bytes sent!\r\n"},
       OperationOutcome::kFailed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim::DeviceOptions options;
    options.personality = sim::PersonalityKind::kPullLoader;
    options.pullChunkSize = row.chunk;
    options.pullImageSize = row.size;
    options.pullOrder = row.order;
    options.pullEndAfterBytes = row.endAfter;
    MemoryRig rig(options);
    Bytes image = CountingBytes(row.size, 1);
    if (row.restErased) std::fill(image.begin() + 1000, image.end(), 0xFF);
    rig.SetImage(image);

    EXPECT_EQ(rig.Run(OperationType::kDeviceRequestedDownload), row.outcome);
    const std::vector<std::string> logs = rig.events().Matching("log ");
    ASSERT_GE(logs.size(), row.lastLogs.size());
    EXPECT_EQ(std::vector<std::string>(
                  logs.end() - static_cast<std::ptrdiff_t>(row.lastLogs.size()), logs.end()),
              row.lastLogs);
    EXPECT_EQ(rig.context().report.endedEarly, row.outcome == OperationOutcome::kFailed);
    // The end is answered with the status it came with, whatever the tool makes of it.
    EXPECT_EQ(rig.stats().lastEnd, std::optional<std::uint8_t>(0));
    if (row.outcome == OperationOutcome::kSucceeded) {
      EXPECT_EQ(rig.stats().storedImage, image);
    }
    EXPECT_TRUE(rig.PortClosed());
  }
}

// The command channel's own time-outs on the line's clock: a device that never answers costs the
// whole time-out, exactly, and no more; one that answers late within it is heard.
TEST(RadarDeviceOverMemory, TimeOutsRunOnTheLineClock) {
  struct Row {
    const char* name;
    std::optional<std::uint32_t> delayMs;  // nullopt: silent
    std::uint16_t result;
  };
  const Row rows[] = {{"Silent", std::nullopt, kTeskNoAnswer},
                      {"LateWithinTimeOut", 1500, 0},
                      {"PromptAnswer", 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::DeviceOptions options;
    if (!row.delayMs) {
      options.faults.push_back(sim::Fault::Silence(1));
    } else {
      options.faults.push_back(sim::Fault::Delay(*row.delayMs));
    }
    MemoryRig rig(options);
    TESK_DEVICE_HANDLE handle = rig.context().device;
    ASSERT_NE(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, test::kMemoryPort, 256000, 2,
                                                              0, 0, 150),
              0);
    const auto start = rig.deviceEnd().Now();
    EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(handle, channel::kCodeRunningMode,
                                                              nullptr, 0, nullptr, nullptr, 2000),
              row.result);
    const auto took = rig.deviceEnd().Now() - start;
    if (!row.delayMs) {
      EXPECT_GE(took, 2000ms);
      EXPECT_LT(took, 2200ms);
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(*row.delayMs));
      EXPECT_LT(took, 2000ms);
    }
  }
}

// An answer that comes in pieces is waited for while its pieces keep coming; asking again meanwhile
// would queue a second answer behind it, and every later exchange would wait behind that one. A
// rest that stops coming for longer than a piece may take, or a damaged header, is asked for again.
TEST(RadarDeviceOverMemory, AnAnswerUnderWayIsWaitedForNotAskedAgain) {
  struct Row {
    const char* name;
    sim::Fault fault;
    std::uint64_t fewestFrames, mostFrames;  // the command as the device received it, resends too
    std::chrono::milliseconds atLeast, below;  // line time of the exchange
  };
  const Row rows[] = {
      // Thirds: the last arrives two gaps after the first.
      {"Pieces300msApart", sim::Fault::Split(300), 1, 1, 600ms, 700ms},
      {"Pieces900msApart", sim::Fault::Split(900), 1, 1, 1800ms, 1900ms},
      {"PiecesFurtherApartThanAPieceMayTake", sim::Fault::Split(1500), 2, 20, 3000ms, 3100ms},
      // Four bytes lost from the middle of a 17-byte answer take its header check with them.
      {"DamagedHeader", sim::Fault::Lose(1, 4), 2, 2, 0ms, 150ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::DeviceOptions options;
    options.faults.push_back(row.fault);
    MemoryRig rig(options);
    TESK_DEVICE_HANDLE handle = rig.context().device;
    ASSERT_NE(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, test::kMemoryPort, 256000, 2,
                                                              0, 0, 150),
              0);
    const auto start = rig.deviceEnd().Now();
    EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(handle, channel::kCodeRunningMode,
                                                              nullptr, 0, nullptr, nullptr, 3500),
              0);
    const auto took = rig.deviceEnd().Now() - start;
    const std::uint64_t frames = rig.stats().framesByCode.at(channel::kCodeRunningMode);
    EXPECT_GE(frames, row.fewestFrames);
    EXPECT_LE(frames, row.mostFrames);
    EXPECT_GE(took, row.atLeast);
    EXPECT_LT(took, row.below);
  }
}

// A whole download from a device whose every answer comes in three pieces 300 ms apart: one
// exchange per packet, each as long as its answer takes, and nothing asked twice.
TEST(RadarDeviceOverMemory, CommandDownloadFromADeviceAnsweringInPieces) {
  sim::DeviceOptions options;
  options.runningMode = 1;
  options.packetLimit = 276;
  options.faults.push_back(sim::Fault::Split(300));
  MemoryRig rig(options);
  const Bytes image = CountingBytes(1000);
  rig.SetImage(image);
  rig.state().bootLoader = 1;
  rig.state().partitionTag = 1;
  EXPECT_EQ(rig.Run(OperationType::kCommandModeDownload), OperationOutcome::kSucceeded);
  EXPECT_EQ(rig.stats().storedImage, image);
  EXPECT_EQ(rig.stats().duplicates, 0u);
  // 98 and four packets of 256 bytes, 600 ms each.
  EXPECT_GE(rig.lineTime(), 5 * 600ms);
  EXPECT_LT(rig.lineTime(), 5 * 600ms + 200ms);
}

// A line whose writes return only once the bytes have gone out, as on Windows: every protocol's
// image arrives whole at 9600 and 115200, each write's budget holding its wire time (a 1 KiB push
// packet needs 1.08 s at 9600 against a 100 ms time-out, a 4 KiB pull answer 4.3 s against
// 2000 ms), and the download takes no longer than the wire time of what the tool sent plus the
// waits it owes the device.
TEST(OperationsAtWireSpeed, EveryProtocolStoresTheImageWithinItsWireTime) {
  struct Row {
    const char* name;
    OperationType type;
    std::function<void(sim::DeviceOptions&)> device;
    std::chrono::milliseconds mandated;  // Settle after the start: push and pull
  };
  const Row rows[] = {
      {"command", OperationType::kCommandModeDownload,
       [](sim::DeviceOptions& o) { o.runningMode = 1; }, 0ms},
      {"pull", OperationType::kDeviceRequestedDownload,
       [](sim::DeviceOptions& o) {
         o.personality = sim::PersonalityKind::kPullLoader;
         o.pullChunkSize = 4096;
         o.pullImageSize = 10000;
       },
       1000ms},
      {"push", OperationType::kPushedPacketDownload,
       [](sim::DeviceOptions& o) { o.personality = sim::PersonalityKind::kPushLoader; }, 1000ms},
  };
  for (const Row& row : rows) {
    for (const int baud : {9600, 115200}) {
      SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(baud));
      sim::DeviceOptions options;
      row.device(options);
      MemoryRig rig(options);
      rig.toolEnd().DrainAtWireSpeed(true);
      const Bytes image = CountingBytes(10000);
      rig.SetImage(image);
      rig.state().bootLoader = 1;
      rig.state().partitionTag = 1;
      const std::string rate = std::to_string(baud);
      rig.context().snapshot.baudrate = std::u16string(rate.begin(), rate.end());

      EXPECT_EQ(rig.Run(row.type), OperationOutcome::kSucceeded);
      EXPECT_EQ(LastLog(rig.events().events()), kSuccess);
      EXPECT_EQ(rig.stats().storedImage, image);
      // The pull loader runs at 9600 whatever rate started it.
      const int lineBaud = row.type == OperationType::kDeviceRequestedDownload ? 9600 : baud;
      const auto wire = std::chrono::microseconds(rig.stats().bytesIn * 10'000'000 / lineBaud);
      EXPECT_GE(rig.lineTime(), row.mandated + wire * 9 / 10);
      EXPECT_LE(rig.lineTime(), row.mandated + wire * 102 / 100 + 50ms);
      RecordProperty(std::string(row.name) + "_" + rate + "_line_ms",
                     std::to_string(rig.lineTime().count()));
      RecordProperty(
          std::string(row.name) + "_" + rate + "_wire_ms",
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wire).count()));
    }
  }
}

// A device that stops reading for longer than an answer's budget: the pull answer falls short,
// which the loop does not report, and the device's next request is served. (Over a pseudo-terminal
// the stall would have to outlast the 62 s a 60000-byte answer needs at 9600.)
TEST(OperationsAtWireSpeed, PullAnswerCutShortIsNotReportedAndTheLoopGoesOn) {
  const Bytes image = CountingBytes(60000);
  sim::DeviceOptions options;
  options.personality = sim::PersonalityKind::kPullLoader;
  options.pullImageSize = 60000;
  options.pullChunkSize = 60000;
  options.pullResendAfterMs = 200;
  options.pullIdleMs = 120000;  // the loader waits out its own stall
  // Frame 1 accepts the start, frame 2 is the first request.
  options.faults = {sim::Fault::StallAfter(2, 63000)};
  MemoryRig rig(options);
  rig.toolEnd().DrainAtWireSpeed(true);
  rig.SetImage(image);

  EXPECT_EQ(rig.Run(OperationType::kDeviceRequestedDownload), OperationOutcome::kSucceeded);
  const std::vector<std::string>& events = rig.events().events();
  EXPECT_EQ(LastLog(events), kSuccess);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("log ", 0) == 0; }),
            2);  // "Downloading", then the success: nothing about the short answer
  EXPECT_EQ(rig.stats().loaderRequests, 2u);
  const auto cut = std::find_if(rig.deviceLog().begin(), rig.deviceLog().end(), [](const auto& l) {
    return l.rfind("data answer cut short: ", 0) == 0;
  });
  EXPECT_NE(cut, rig.deviceLog().end()) << "the first answer arrived whole";
  EXPECT_EQ(rig.stats().storedImage, image);
}

// Ctrl-C while the device restarts into its boot loader: the 2 s pause after the software reset and
// the wait for the port to come back end at the stop request, as a stopped transfer does; without
// one the pause is whole.
TEST(CommandDownloadStop, StopRequestEndsTheResetWaits) {
  struct Row {
    const char* name;
    std::optional<std::chrono::milliseconds> stopAt;
    bool portGoes;  // the port vanishes with the restart, so the reopen keeps waiting
    OperationOutcome outcome;
  };
  const Row rows[] = {
      {"DuringThePause", 1000ms, false, OperationOutcome::kStopped},
      {"DuringTheReopenWait", 4000ms, true, OperationOutcome::kStopped},
      {"NoStop", std::nullopt, false, OperationOutcome::kSucceeded},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::DeviceOptions options;
    options.runningMode = 2;
    MemoryRig rig(options);
    const Bytes image = CountingBytes(3000);
    rig.SetImage(image);
    rig.state().partitionTag = 1;
    const auto start = rig.deviceEnd().Now();
    if (row.portGoes) rig.peer().At(start + 500ms, [&rig] { rig.deviceEnd().Unplug(); });
    if (row.stopAt) rig.peer().At(start + *row.stopAt, [&rig] { rig.state().stopRequest = 1; });

    EXPECT_EQ(rig.Run(OperationType::kCommandModeDownload), row.outcome);
    EXPECT_TRUE(rig.PortClosed());
    if (row.stopAt) {
      EXPECT_GE(rig.lineTime(), *row.stopAt);
      EXPECT_LT(rig.lineTime(), *row.stopAt + 100ms);
      EXPECT_EQ(rig.stats().imagesStored, 0u);
      EXPECT_NE(LastLog(rig.events().events()), "log Software-Reset Failed!\r\n");
    } else {
      EXPECT_GE(rig.lineTime(), 2000ms);
      EXPECT_EQ(rig.stats().storedImage, image);
    }
  }
}

// The same for the device-requested loader: a stop while its port comes back at 9600 ends the
// wait at once (the settle time before it is the loader's and stays whole).
TEST(PullDownloadStop, StopRequestEndsTheReopenWait) {
  sim::DeviceOptions options;
  options.personality = sim::PersonalityKind::kPullLoader;
  MemoryRig rig(options);
  rig.SetImage(CountingBytes(3000));
  const auto start = rig.deviceEnd().Now();
  rig.peer().At(start + 500ms, [&rig] { rig.deviceEnd().Unplug(); });
  rig.peer().At(start + 3000ms, [&rig] { rig.state().stopRequest = 1; });

  EXPECT_EQ(rig.Run(OperationType::kDeviceRequestedDownload), OperationOutcome::kStopped);
  EXPECT_GE(rig.lineTime(), 3000ms);
  EXPECT_LT(rig.lineTime(), 3100ms);
  EXPECT_EQ(LastLog(rig.events().events()), "");
  EXPECT_TRUE(rig.PortClosed());
}

TEST(RadarDeviceOverMemory, NumbersTheResolverDoesNotKnowAreNoSuchPort) {
  MemoryRig rig({});
  TESK_DEVICE_HANDLE handle = rig.context().device;
  EXPECT_EQ(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, 8, 256000, 2, 0, 0, 150), 0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(handle), TeskDeviceError::kNoSuchPort);
  rig.deviceEnd().Unplug();
  EXPECT_EQ(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, test::kMemoryPort, 256000, 2,
                                                            0, 0, 150),
            0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(handle), TeskDeviceError::kNoSuchPort);
}

}  // namespace
}  // namespace vid
