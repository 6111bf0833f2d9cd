// The attempt runner's pure parts: what the query after a download must show (--verify), and the
// record's fields from what an attempt came to. The runner itself is run against virtual devices
// through both commands (cli_line_test.cpp).
#include "cli/attempt.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vid::cli
