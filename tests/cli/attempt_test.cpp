// The attempt runner's pure parts: what the query after a download must show (--verify), and the
// record's fields from what an attempt came to. The runner itself is run against virtual devices
// through both commands (cli_line_test.cpp).
#include "cli/attempt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "cli/port_target.h"
#include "cli_process.h"
#include "platform/radar_device.h"
#include "sim/virtual_device.h"
#include "support/recording_events.h"

#include "platform/ui_language.h"
#include "resources/message_table.h"

namespace vid::cli {
namespace {

JobResult Download(std::uint32_t id, std::uint32_t partition) {
  JobResult job;
  job.outcome = OperationOutcome::kSucceeded;
  job.report.runningMode = 2;
  job.report.deviceId = id;
  job.partitionTag = partition;
  return job;
}

JobResult Query(std::uint32_t mode, std::uint32_t id) {
  JobResult job;
  job.outcome = OperationOutcome::kSucceeded;
  job.report.runningMode = mode;
  job.report.deviceId = id;
  return job;
}

TEST(Verify, TheSameDeviceInItsLoaderOrInThePartitionWritten) {
  JobResult silent;
  silent.outcome = OperationOutcome::kFailed;
  silent.error = u"Failed to obtain operation mode!\r\n";
  const struct {
    const char* name;
    JobResult download, query;
    bool passed;
    const char* text;
  } cases[] = {
      {"StillInItsLoader", Download(0x1A2B, 1), Query(1, 0x1A2B), true,
       "passed: BootLoader, device 0x00001a2b"},
      {"RestartedIntoApp0", Download(0x1A2B, 1), Query(2, 0x1A2B), true,
       "passed: App0, device 0x00001a2b"},
      {"RestartedIntoApp1", Download(0x1A2B, 2), Query(4, 0x1A2B), true,
       "passed: App1, device 0x00001a2b"},
      {"RunsTheOtherApp", Download(0x1A2B, 1), Query(4, 0x1A2B), false,
       "failed: the device runs App1, not the boot loader nor the partition written"},
      {"AnotherDevice", Download(0x1A2B, 1), Query(1, 0x9999), false,
       "failed: device 0x00009999 answers, 0x00001a2b was flashed"},
      {"NoAnswer", Download(0x1A2B, 1), silent, false,
       "failed: the query after the download did not succeed (Failed to obtain operation mode!)"},
  };
  for (const auto& c : cases) {
    const VerifyOutcome v = CheckVerifyQuery(c.download, c.query);
    EXPECT_TRUE(v.possible) << c.name;
    EXPECT_EQ(v.passed, c.passed) << c.name;
    EXPECT_EQ(v.text, c.text) << c.name;
  }
}

TEST(Verify, OnlyTheCommandProtocolLeavesADeviceToAsk) {
  for (const ProtocolInfo& p : kProtocols) {
    EXPECT_EQ(CanVerify(p), p.type == OperationType::kCommandModeDownload) << p.name;
  }
}

TEST(AttemptRecord, CarriesWhatTheAttemptLearnedAndWhyItFailed) {
  SetProcessPreferredUILanguages(kMuiLanguageId, u"0409\0", nullptr);
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  AttemptPlan plan;
  plan.protocol = &kProtocols[0];
  plan.baud = 921600;
  plan.image = FirmwareImage::FromBytes("dir/fw.bin", bytes);
  AttemptPort port;
  port.name = "COM5";
  port.devicePath = "/dev/ttyUSB0";
  port.usbSerial = "A9XYZ";
  AttemptResult result;
  result.number = 2;
  result.job = Download(0x52414452, 0x10);
  result.job.outcome = OperationOutcome::kFailed;
  result.job.report.baud = 115200;
  result.job.report.bytesSent = 2;
  result.job.report.step = OperationStep::kTransfer;
  result.job.error = FormatMessage(10414, {std::int32_t{1}, std::int32_t{5}});
  result.end = EndOfJob(result.job, false);
  result.exit = 1;
  result.reason = "the device refused";
  result.duration = std::chrono::milliseconds(1500);
  const ReportRecord r = RecordOfAttempt(plan, port, result, "line3");
  EXPECT_EQ(r.host, "line3");
  EXPECT_EQ(r.port, "COM5");
  EXPECT_EQ(r.device, "/dev/ttyUSB0");
  EXPECT_EQ(r.usbSerial, "A9XYZ");
  EXPECT_EQ(r.protocol, "command");
  EXPECT_EQ(r.baud, 115200);  // the rate the last step ran at, not the one asked for
  EXPECT_EQ(r.attempt, 2);
  EXPECT_EQ(r.runningMode, "App0");
  EXPECT_EQ(r.deviceId, "0x52414452");
  EXPECT_EQ(r.partition, "0x00000010");  // a tag without a name
  EXPECT_EQ(r.image, "dir/fw.bin");
  EXPECT_EQ(r.imageSize, 3u);
  EXPECT_EQ(r.imageSha256, HexDigest(Sha256Of(bytes)));
  EXPECT_EQ(r.outcome, "refused");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.bytesSent, 2u);
  EXPECT_DOUBLE_EQ(r.durationSeconds, 1.5);
  EXPECT_FALSE(r.verify.has_value());
  // Where, what said so, and the likely cause.
  EXPECT_EQ(r.reason,
            "transfer: Failed to download, serial no.: 1, error code: 5; the device refused");

  // Nothing sent: the rate asked for, else the protocol's; a port no list knows has no device.
  result.job.report.baud = 0;
  EXPECT_EQ(RecordOfAttempt(plan, AttemptPort{"COM9", {}, "", ""}, result, "h").baud, 921600);
  EXPECT_FALSE(RecordOfAttempt(plan, AttemptPort{"COM9", {}, "", ""}, result, "h").device);
  plan.baud.reset();
  EXPECT_EQ(RecordOfAttempt(plan, port, result, "h").baud, kProtocols[0].defaultBaud);
}

TEST(AttemptEnd, ARefusalOnlyWhenTheDeviceAnsweredAndALostPortWhateverTheLineSaid) {
  SetProcessPreferredUILanguages(kMuiLanguageId, u"0409\0", nullptr);
  JobResult job = Download(0x52414452, 1);
  job.outcome = OperationOutcome::kFailed;
  job.error = FormatMessage(10414, {std::int32_t{1}, std::int32_t{5}});
  EXPECT_EQ(EndOfJob(job, false), AttemptEnd::kImageRefused);
  EXPECT_EQ(EndOfJob(job, true), AttemptEnd::kPortLost);
  job.deviceError = TeskDeviceError::kNoAnswer;  // the same line after a silence: no verdict
  EXPECT_EQ(EndOfJob(job, false), AttemptEnd::kConversationFailed);
}

// Keeps what it is handed, or refuses it.
class MemorySink : public RecordSink {
 public:
  explicit MemorySink(bool takes = true) : takes_(takes) {}
  bool Append(const ReportRecord& record, std::string* error) override {
    if (!takes_) {
      if (error != nullptr) *error = "the disk is full";
      return false;
    }
    records.push_back(record);
    return true;
  }
  std::vector<ReportRecord> records;

 private:
  bool takes_;
};

// A device that goes silent in the middle of the image: the link sees nothing but the silence.
// Whether the port's node is still there decides between a failed conversation and a lost port,
// for download and station alike (a USB adapter pulled while no byte was due).
TEST(AttemptRunner, ASilenceIsALostPortWhenThePortsNodeWentMeanwhile) {
  SetProcessPreferredUILanguages(kMuiLanguageId, u"0409\0", nullptr);
  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "node gone" : "node there");
    test::TempDir dir;
    sim::DeviceOptions options;
    options.runningMode = 1;
    options.faults.push_back(sim::Fault::Silence(7));  // from the second image packet's answer on
    sim::VirtualDevice device(options);
    ASSERT_TRUE(device.Start()) << device.error();
    // The node the port list would name: a link, so that the test can take it away.
    const std::string node = dir.path() + "/ttyUSB9";
    std::filesystem::create_symlink(device.slavePath(), node);
    const std::optional<PortTarget> target = ResolvePort(device.slavePath());
    ASSERT_TRUE(target);

    AttemptPlan plan;
    plan.protocol = &kProtocols[0];
    plan.image = FirmwareImage::FromBytes("fw.bin", test::TestImage(3000));
    MemorySink sink;
    const AttemptRunner runner(plan, &sink);
    TESK_DEVICE_HANDLE handle = Tesk_Interface_RadarDevice_Serial_Create();
    OperationState state;
    vid::test::RecordingEvents events;
    AttemptJob job;
    job.device = handle;
    job.state = &state;
    job.events = &events;
    std::thread pull([&] {
      device.WaitFor(
          [](const sim::DeviceStats& s) {
            const auto it = s.framesByCode.find(99);
            return it != s.framesByCode.end() && it->second >= 2;
          },
          std::chrono::seconds(20));
      if (unplug) std::filesystem::remove(node);
    });
    const AttemptResult result = runner.Run(AttemptPort{"COM9", target->item, node, ""}, job);
    pull.join();
    Tesk_Interface_RadarDevice_Serial_Destroy(handle);

    EXPECT_EQ(result.end, unplug ? AttemptEnd::kPortLost : AttemptEnd::kConversationFailed);
    EXPECT_EQ(result.exit, 1);
    ASSERT_EQ(sink.records.size(), 1u);
    const ReportRecord& r = sink.records[0];
    EXPECT_EQ(r.outcome, unplug ? "port-lost" : "failed");
    EXPECT_EQ(r.device, node);
    ASSERT_TRUE(r.reason);
    EXPECT_EQ(r.reason->find("the port COM9 went away during the attempt") != std::string::npos,
              unplug)
        << *r.reason;
    EXPECT_EQ(result.reason.find("no answer") != std::string::npos, !unplug) << result.reason;
  }
}

// A record the sink does not take fails the attempt, however well the device did.
TEST(AttemptRunner, ARecordTheSinkLostFailsTheAttempt) {
  sim::DeviceOptions options;
  options.runningMode = 1;
  sim::VirtualDevice device(options);
  ASSERT_TRUE(device.Start()) << device.error();
  const std::optional<PortTarget> target = ResolvePort(device.slavePath());
  ASSERT_TRUE(target);
  AttemptPlan plan;
  plan.protocol = &kProtocols[0];
  plan.image = FirmwareImage::FromBytes("fw.bin", test::TestImage(100));
  MemorySink full(false);
  const AttemptRunner runner(plan, &full);
  TESK_DEVICE_HANDLE handle = Tesk_Interface_RadarDevice_Serial_Create();
  OperationState state;
  vid::test::RecordingEvents events;
  AttemptJob job;
  job.device = handle;
  job.state = &state;
  job.events = &events;
  const AttemptResult result =
      runner.Run(AttemptPort{device.slavePath(), target->item, "", ""}, job);
  Tesk_Interface_RadarDevice_Serial_Destroy(handle);
  EXPECT_EQ(result.end, AttemptEnd::kSucceeded);
  EXPECT_EQ(result.record.outcome, "ok");
  EXPECT_FALSE(result.recorded);
  EXPECT_EQ(result.recordError, "the disk is full");
  EXPECT_EQ(result.exit, 1);
  EXPECT_EQ(device.stats().imagesStored, 1u);
}

}  // namespace
}  // namespace vid::cli
