// The device-requested download against the virtual device: command 102 hands the line to its
// loader, which asks for the image in an order and size of its choosing. The loader checks every
// answer (offset, count, bytes) and stores the image before it reports the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device_rig.h"
#include "sim/command_device.h"

namespace vid {
namespace {

using test::Bytes;
using test::CountingBytes;
using test::DeviceRig;
using test::Events;
using test::kLoaderWrapUp;
using test::kSuccessLine;

const std::string kTimeOut = "log Download Time Out\r\n";
std::string Unknown(int code) {
  return "log Unknown command\xEF\xBC\x8C"
         "code = " +
         std::to_string(code) + "\r\n";
}

// An image whose bytes from k + 1 up to 81920 are all 0xFF, byte k not.
Bytes BlankFrom(std::size_t size, std::size_t k) {
  Bytes image = CountingBytes(size);
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(k) + 1, image.begin() + 81921, 0xFF);
  return image;
}

struct PullCase {
  const char* name = "";
  Bytes image;
  std::function<void(sim::DeviceOptions&)> device;
  std::uint32_t scale = 0;                // the second range event
  std::vector<int> progress = {};         // the progress after each request; {}: unchecked
  std::vector<std::string> percent = {};  // the progress texts after each request
  Events logs = {};                       // every log line after the start line
  bool stored = true;
  std::optional<int> endAnswered = 0;  // the status the tool echoed; nullopt: no end answer
  int emptyAnswers = -1;               // answers of count 0 the loader received; -1: unchecked
  std::optional<int> stopAtProgress = std::nullopt;
  OperationOutcome outcome = OperationOutcome::kSucceeded;
};

void PrintTo(const PullCase& c, std::ostream* os) {
  *os << c.name;
}

auto Chunks(std::uint32_t chunk, std::uint32_t knownSize = 0) {
  return [=](sim::DeviceOptions& o) {
    o.pullChunkSize = chunk;
    o.pullImageSize = knownSize;
  };
}
template <typename F>
auto With(std::uint32_t chunk, std::uint32_t knownSize, F more) {
  return [=](sim::DeviceOptions& o) {
    Chunks(chunk, knownSize)(o);
    more(o);
  };
}

std::vector<std::string> Texts(std::initializer_list<const char*> values) {
  return std::vector<std::string>(values.begin(), values.end());
}
std::vector<std::string> Zeros(std::size_t n) {
  return std::vector<std::string>(n, "0.00");
}

const PullCase kCases[] = {
    // Without a known size the loader asks on until an answer is empty: the request at the end
    // gets count 0 and no bytes. Offsets up to 12288 leave the progress where it is.
    {.name = "RequestAtEndGetsCountZero",
     .image = CountingBytes(3000),
     .device = Chunks(1024),
     .scale = 2999,
     .progress = {0, 0, 0, 0},
     .percent = Zeros(4),
     .logs = {kSuccessLine},
     .emptyAnswers = 1},
    {.name = "OffsetsUpTo12288KeepProgress",
     .image = CountingBytes(20000),
     .device = Chunks(4096, 20000),
     .scale = 19999,
     .progress = {0, 0, 0, 0, 19999},
     .percent = Texts({"0.00", "0.00", "0.00", "0.00", "100.00"}),
     .logs = {kSuccessLine}},
    // The byte at 81920 is not 0xFF: S = 81920, and P never passes it.
    {.name = "ScaleAt81920",
     .image = CountingBytes(90000),
     .device = Chunks(16384),
     .scale = 81920,
     .progress = {0, 32768, 49152, 65536, 81920, 81920, 81920},
     .percent = Texts({"0.00", "40.00", "60.00", "80.00", "100.00", "100.00", "100.00"}),
     .logs = {kSuccessLine},
     .emptyAnswers = 1},
    {.name = "ScaleAtLastByteBefore0xFF",
     .image = BlankFrom(90000, 50000),
     .device = Chunks(16384, 90000),
     .scale = 50000,
     .progress = {0, 32768, 49152, 50000, 50000, 50000},
     .percent = Texts({"0.00", "65.54", "98.30", "100.00", "100.00", "100.00"}),
     .logs = {kSuccessLine}},
    // The last request passes the end: only the bytes up to the end go back. Then one request at
    // the end and one beyond it, both answered with count 0; the one beyond counts its length.
    {.name = "RequestsPastTheEnd",
     .image = CountingBytes(10000),
     .device = With(4096, 10000, [](sim::DeviceOptions& o) { o.pullRequestsPastEnd = 2; }),
     .scale = 9999,
     .progress = {0, 0, 0, 0, 9999},
     .percent = Texts({"0.00", "0.00", "0.00", "0.00", "100.00"}),
     .logs = {kSuccessLine},
     .emptyAnswers = 2},
    {.name = "ShuffledOrder",
     .image = CountingBytes(30000),
     .device =
         With(4096, 30000, [](sim::DeviceOptions& o) { o.pullOrder = sim::PullOrder::kShuffled; }),
     .scale = 29999,
     .logs = {kSuccessLine}},
    // A frame's length field cannot count more: the answer is capped, the loader asks for the rest.
    {.name = "AnswerCappedToTheLengthField",
     .image = CountingBytes(100000),
     .device = Chunks(70000, 100000),
     .scale = 81920,
     .progress = {0, 70000, 81920},
     .percent = Texts({"0.00", "85.45", "100.00"}),
     .logs = {kSuccessLine}},
    {.name = "Codes4And5AreAnswered",
     .image = CountingBytes(3000),
     .device = With(
         1024, 3000,
         [](sim::DeviceOptions& o) {
           o.pullExtras = {{sim::PullExtraKind::kCode4, 2, 4}, {sim::PullExtraKind::kCode5, 3, 5}};
         }),
     .scale = 2999,
     .progress = {0, 0, 0},
     .percent = Zeros(3),
     .logs = {kSuccessLine}},
    {.name = "UnknownCodesAreLoggedAndTheTransferGoesOn",
     .image = CountingBytes(3000),
     .device = With(1024, 3000,
                    [](sim::DeviceOptions& o) {
                      o.pullExtras = {{sim::PullExtraKind::kUnknownCode, 2, 7},
                                      {sim::PullExtraKind::kUnknownCode, 3, 1},
                                      {sim::PullExtraKind::kUnknownCode, 3, 6}};
                    }),
     .scale = 2999,
     .progress = {0, 0, 0},
     .percent = Zeros(3),
     .logs = {Unknown(7), Unknown(1), Unknown(6), kSuccessLine}},
    {.name = "OddLengthsDrawNothing",
     .image = CountingBytes(3000),
     .device = With(1024, 3000,
                    [](sim::DeviceOptions& o) {
                      o.pullExtras = {{sim::PullExtraKind::kOddLength, 2, 2},
                                      {sim::PullExtraKind::kOddLength, 2, 3},
                                      {sim::PullExtraKind::kOddLength, 3, 4}};
                    }),
     .scale = 2999,
     .progress = {0, 0, 0},
     .percent = Zeros(3),
     .logs = {kSuccessLine}},
    // The loader numbers nothing: the serial number is the count of requests served.
    {.name = "FinalStatusNonZero",
     .image = CountingBytes(3000),
     .device = With(1024, 0, [](sim::DeviceOptions& o) { o.pullFinalStatus = 3; }),
     .scale = 2999,
     .progress = {0, 0, 0, 0},
     .percent = Zeros(4),
     .logs = {"log Failed to download, serial no.: 4, error code: 3\r\n"},
     .stored = false,
     .endAnswered = 3,
     .outcome = OperationOutcome::kFailed},
    // Frame 1 accepts the start, frame 2 is the first request, frame 3 the second.
    {.name = "BadCrc",
     .image = CountingBytes(3000),
     .device =
         With(1024, 3000, [](sim::DeviceOptions& o) { o.pullBadCrc = sim::NumberSet::Of(3); }),
     .scale = 2999,
     .progress = {0},
     .percent = Zeros(1),
     .logs = {kTimeOut},
     .stored = false,
     .endAnswered = std::nullopt,
     .outcome = OperationOutcome::kFailed},
    {.name = "BadMarker",
     .image = CountingBytes(3000),
     .device =
         With(1024, 3000, [](sim::DeviceOptions& o) { o.pullBadMarker = sim::NumberSet::Of(3); }),
     .scale = 2999,
     .progress = {0},
     .percent = Zeros(1),
     .logs = {kTimeOut},
     .stored = false,
     .endAnswered = std::nullopt,
     .outcome = OperationOutcome::kFailed},
    {.name = "Silence",
     .image = CountingBytes(3000),
     .device = With(1024, 3000, [](sim::DeviceOptions& o) { o.pullSilentFrom = 3; }),
     .scale = 2999,
     .progress = {0},
     .percent = Zeros(1),
     .logs = {kTimeOut},
     .stored = false,
     .endAnswered = std::nullopt,
     .outcome = OperationOutcome::kFailed},
    // The stop request ends the loop before the next read, without a line.
    {.name = "Stop",
     .image = CountingBytes(30000),
     .device = Chunks(4096, 30000),
     .scale = 29999,
     .progress = {0, 0, 0, 0, 20480},
     .percent = Texts({"0.00", "0.00", "0.00", "0.00", "68.27"}),
     .stored = false,
     .endAnswered = std::nullopt,
     .stopAtProgress = 20480,
     .outcome = OperationOutcome::kStopped},
};

int CountLines(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class PullDownload : public ::testing::TestWithParam<PullCase> {};

TEST_P(PullDownload, AnswersEveryRequestOfTheLoader) {
  const PullCase& c = GetParam();
  sim::DeviceOptions options;
  c.device(options);
  DeviceRig rig(options);
  ASSERT_TRUE(rig.Ready());
  rig.SetImage(c.image);
  if (c.stopAtProgress) rig.StopAtProgress(*c.stopAtProgress);

  EXPECT_EQ(rig.Run(OperationType::kDeviceRequestedDownload), c.outcome);

  const Events events = rig.events().events();
  const Events started = test::LoaderStarted(c.image.size());
  ASSERT_GE(events.size(), started.size() + 1 + kLoaderWrapUp.size());
  EXPECT_EQ(Events(events.begin(), events.begin() + started.size()), started);
  EXPECT_EQ(events[started.size()], "range " + std::to_string(c.scale));
  EXPECT_EQ(Events(events.end() - kLoaderWrapUp.size(), events.end()), kLoaderWrapUp);
  Events logs = rig.events().Matching("log ");
  logs.erase(logs.begin());  // the start line, checked above
  EXPECT_EQ(logs, c.logs);

  if (!c.progress.empty()) {
    std::vector<int> progress;
    for (const std::string& e : rig.events().Matching("progress "))
      progress.push_back(std::stoi(e.substr(9)));
    progress.erase(progress.begin());  // the 0 of the start
    EXPECT_EQ(progress, c.progress);
    std::vector<std::string> percent;
    for (const std::string& e : rig.events().Matching("text DownloadProgressText ")) {
      const auto at = e.find(": ") + 2;
      percent.push_back(e.substr(at, e.find('%') - at));
    }
    percent.erase(percent.begin());
    EXPECT_EQ(percent, c.percent);
  }

  // The loader stores before it reports the end, so a success implies a stored image.
  const sim::DeviceStats stats = rig.Stats();
  EXPECT_EQ(stats.imagesStored, c.stored ? 1u : 0u);
  if (c.stored) {
    EXPECT_TRUE(stats.storedImage == c.image) << "stored image differs from the file";
  }
  if (c.endAnswered) {
    EXPECT_TRUE(rig.device().WaitFor(
        [](const sim::DeviceStats& s) { return s.lastEnd.has_value(); }, std::chrono::seconds(3)));
    EXPECT_EQ(rig.Stats().lastEnd, std::optional<std::uint8_t>(*c.endAnswered));
  } else {
    EXPECT_FALSE(stats.lastEnd.has_value());
  }
  // The tool sends nothing the loader did not ask for (an answer to an odd-length frame, say).
  EXPECT_EQ(CountLines(rig.DeviceLog(), "not the frame awaited: ignored"), 0);
  if (c.emptyAnswers >= 0) {
    EXPECT_EQ(CountLines(rig.DeviceLog(), "rx frame code 2, 9 content bytes"), c.emptyAnswers);
  }
  EXPECT_EQ(rig.Frames(channel::kCodeStartPullLoader), 1u);
  EXPECT_EQ(stats.baud, 9600u);
  EXPECT_TRUE(rig.PortClosed());
}

INSTANTIATE_TEST_SUITE_P(Cases, PullDownload, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures before the transfer: the whole sequence of events.
struct PullStartCase {
  const char* name;
  std::function<void(sim::DeviceOptions&)> device;
  bool emptyFile;
  Events events;
  OperationOutcome outcome;
};

void PrintTo(const PullStartCase& c, std::ostream* os) {
  *os << c.name;
}

const PullStartCase kStartCases[] = {
    {"StartAnsweredWithCode2",
     [](sim::DeviceOptions& o) { o.pullStartCode = 2; },
     false,
     {"log Failed to enable program!\r\n", "scroll", "visible DownloadingInfoLable 0",
      "enabled DetectDevice 1", "enabled StartDownloadButton 1"},
     OperationOutcome::kFailed},
    {"StartAcceptanceWithBadCrc",
     [](sim::DeviceOptions& o) { o.pullBadCrc = sim::NumberSet::Of(1); },
     false,
     {"log Failed to enable program!\r\n", "scroll", "visible DownloadingInfoLable 0",
      "enabled DetectDevice 1", "enabled StartDownloadButton 1"},
     OperationOutcome::kFailed},
    {"EmptyFile",
     [](sim::DeviceOptions&) {},
     true,
     {"note Bin file error!", "scroll", "visible DownloadingInfoLable 0", "enabled DetectDevice 1",
      "enabled StartDownloadButton 1"},
     OperationOutcome::kInputError},
};

class PullDownloadStart : public ::testing::TestWithParam<PullStartCase> {};

TEST_P(PullDownloadStart, EndsWithItsMessageAndTheWrapUp) {
  const PullStartCase& c = GetParam();
  sim::DeviceOptions options;
  c.device(options);
  DeviceRig rig(options);
  ASSERT_TRUE(rig.Ready());
  rig.SetImage(c.emptyFile ? Bytes{} : CountingBytes(100));
  EXPECT_EQ(rig.Run(OperationType::kDeviceRequestedDownload), c.outcome);
  EXPECT_EQ(rig.events().events(), c.events);
  EXPECT_EQ(rig.Stats().loaderRequests, 0u);
  EXPECT_EQ(rig.Stats().imagesStored, 0u);
  EXPECT_TRUE(rig.PortClosed());
}

INSTANTIATE_TEST_SUITE_P(Cases, PullDownloadStart, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Command 102 goes out at the chosen rate; the loader is spoken to at 9600 whatever that was.
TEST(PullDownloadBaud, ReopensAt9600WhateverTheBaudrateText) {
  sim::DeviceOptions options;
  options.pullImageSize = 2000;
  options.expectedBaud = 115200;  // the command channel hears nothing at another rate
  DeviceRig rig(options);
  ASSERT_TRUE(rig.Ready());
  rig.SetImage(CountingBytes(2000));
  rig.context().snapshot.baudrate = u"115200";
  EXPECT_EQ(rig.Run(OperationType::kDeviceRequestedDownload), OperationOutcome::kSucceeded);
  EXPECT_EQ(rig.Frames(channel::kCodeStartPullLoader), 1u);
  EXPECT_EQ(rig.Stats().baud, 9600u);
  EXPECT_TRUE(rig.Stats().storedImage == CountingBytes(2000));
}

}  // namespace
}  // namespace vid
