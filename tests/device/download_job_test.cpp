// The query-then-download job against the virtual device: what each protocol's report holds, that
// the job's events are those of its operations run one by one, the partition override and the stop
// between the steps, and where and why a failure happened with the hint it gets.
#include "device/download_job.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/image_packets.h"
#include "device_rig.h"

namespace vid {
namespace {

using test::Bytes;
using test::CountingBytes;
using test::DeviceRig;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The device that speaks a protocol; the device-requested loader is reached through 102.
sim::DeviceOptions DeviceFor(const ProtocolInfo& protocol, std::uint32_t runningMode) {
  sim::DeviceOptions options;
  options.personality = protocol.type == OperationType::kPushedPacketDownload
                            ? sim::PersonalityKind::kPushLoader
                            : sim::PersonalityKind::kCommandChannel;
  options.runningMode = runningMode;
  options.deviceId = 0x1A2B;
  options.partitionMask = 0x3;
  return options;
}

std::string PortName(DeviceRig& rig) {
  return Narrow(rig.context().snapshot.ports[0].name);
}

TEST(DownloadJob, EachProtocolOfTheTableStoresTheImageAndReportsIt) {
  // Not a whole number of words: the checksum counts three bytes of padding.
  const Bytes image = CountingBytes(3001);
  for (const ProtocolInfo& protocol : kProtocols) {
    SCOPED_TRACE(std::string(protocol.name));
    // In the application, so that the command protocol resets it first.
    DeviceRig rig(DeviceFor(protocol, 2));
    ASSERT_TRUE(rig.Ready());
    rig.SetImage(image);
    JobPlan plan;
    plan.protocol = &protocol;
    const JobResult result = RunDownloadJob(plan, rig.context(), rig.events());
    ASSERT_EQ(result.outcome, OperationOutcome::kSucceeded) << Narrow(result.error);

    const sim::DeviceStats stats = rig.Stats();
    ASSERT_EQ(stats.imagesStored, 1u);
    EXPECT_TRUE(stats.storedImage == image);
    const OperationReport& report = result.report;
    // The table's default rate is the one the device heard last (no Baudrate text given).
    EXPECT_EQ(report.baud, protocol.defaultBaud);
    EXPECT_EQ(stats.baud, static_cast<std::uint32_t>(protocol.defaultBaud));
    EXPECT_EQ(report.imageSize, 3001u);
    EXPECT_EQ(report.checksum, stats.storedChecksum);
    EXPECT_EQ(report.bytesSent, 3001u);
    EXPECT_EQ(report.step, OperationStep::kTransfer);
    EXPECT_TRUE(result.error.empty());
    if (protocol.queryFirst) {
      EXPECT_EQ(report.runningMode, 2u);
      EXPECT_EQ(report.deviceId, 0x1A2Bu);
      EXPECT_EQ(report.partitionMask, 0x3u);
      EXPECT_EQ(result.partitionTag, 1u);
      EXPECT_EQ(stats.storedPartition, 1u);
    } else {
      EXPECT_FALSE(report.runningMode || report.deviceId || report.partitionMask);
      EXPECT_FALSE(result.partitionTag);
    }
    switch (protocol.type) {
      case OperationType::kCommandModeDownload:
        EXPECT_EQ(report.packets, rig.Frames(channel::kCodeImagePacket));
        EXPECT_EQ(stats.resets, 1u);
        break;
      case OperationType::kDeviceRequestedDownload:
        EXPECT_EQ(report.packets, stats.loaderRequests);
        break;
      default:
        EXPECT_EQ(report.packets, 3u);  // 1024 bytes a packet
        break;
    }
    EXPECT_EQ(FailureHint(result, PortName(rig)), "");
  }
}

TEST(DownloadJob, EventsAreThoseOfTheQueryAndTheDownloadRunOneByOne) {
  const Bytes image = CountingBytes(2500);
  const ProtocolInfo& command = *FindProtocol("COMMAND");
  DeviceRig byJob(DeviceFor(command, 1));
  DeviceRig byHand(DeviceFor(command, 1));
  ASSERT_TRUE(byJob.Ready());
  ASSERT_TRUE(byHand.Ready());
  byJob.SetImage(image);
  byHand.SetImage(image);

  JobPlan plan;
  plan.protocol = &command;
  EXPECT_EQ(RunDownloadJob(plan, byJob.context(), byJob.events()).outcome,
            OperationOutcome::kSucceeded);
  for (const OperationType type :
       {OperationType::kFirmwareInfoQuery, OperationType::kCommandModeDownload}) {
    EXPECT_EQ(
        RunOperationFrame(static_cast<std::uint64_t>(type), byHand.context(), byHand.events()),
        OperationOutcome::kSucceeded);
  }
  EXPECT_EQ(byJob.events().events(), byHand.events().events());
  EXPECT_TRUE(byJob.Stats().storedImage == image);
}

TEST(DownloadJob, PartitionOverrideAndTheCallBetweenTheSteps) {
  const ProtocolInfo& command = *FindProtocol("command");
  DeviceRig rig(DeviceFor(command, 1));
  ASSERT_TRUE(rig.Ready());
  rig.SetImage(CountingBytes(100));
  JobPlan plan;
  plan.protocol = &command;
  plan.partition = 2;
  int calls = 0;
  plan.afterQuery = [&](const OperationReport& report) {
    ++calls;
    // The query is done and the download has not begun.
    EXPECT_EQ(report.deviceId, 0x1A2Bu);
    EXPECT_EQ(rig.Frames(channel::kCodeImageInfo), 0u);
    EXPECT_EQ(rig.state().partitionTag, 2u);
  };
  const JobResult result = RunDownloadJob(plan, rig.context(), rig.events());
  EXPECT_EQ(result.outcome, OperationOutcome::kSucceeded);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result.partitionTag, 2u);
  EXPECT_EQ(rig.Stats().storedPartition, 2u);

  // The query alone: no call, no partition chosen for a download.
  DeviceRig info(DeviceFor(command, 2));
  ASSERT_TRUE(info.Ready());
  JobPlan query;
  query.afterQuery = [&](const OperationReport&) { ++calls; };
  const JobResult queried = RunDownloadJob(query, info.context(), info.events());
  EXPECT_EQ(queried.outcome, OperationOutcome::kSucceeded);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(queried.report.runningMode, 2u);
  EXPECT_FALSE(queried.partitionTag);
}

TEST(DownloadJob, DownloadAloneGoesByTheStateAnEarlierQueryLeft) {
  // The boot loader runs and the state says so, as after the window's own query: no question is
  // asked, no reset made, and the image goes to the partition in the state (or the override).
  const Bytes image = CountingBytes(1500);
  const ProtocolInfo& command = *FindProtocol("command");
  for (const std::optional<std::uint32_t> override : {std::optional<std::uint32_t>{},
                                                      std::optional<std::uint32_t>{1}}) {
    SCOPED_TRACE(override ? "override" : "state");
    DeviceRig alone(DeviceFor(command, 1));
    DeviceRig byHand(DeviceFor(command, 1));
    ASSERT_TRUE(alone.Ready());
    ASSERT_TRUE(byHand.Ready());
    for (DeviceRig* rig : {&alone, &byHand}) {
      rig->SetImage(image);
      rig->state().bootLoader = 1;
      rig->state().partitionTag = 2;
    }
    JobPlan plan;
    plan.protocol = &command;
    plan.withQuery = false;
    plan.partition = override;
    plan.afterQuery = [](const OperationReport&) { ADD_FAILURE() << "no query ran"; };
    const JobResult result = RunDownloadJob(plan, alone.context(), alone.events());
    ASSERT_EQ(result.outcome, OperationOutcome::kSucceeded) << Narrow(result.error);
    EXPECT_EQ(alone.Frames(101) + alone.Frames(97), 0u);
    EXPECT_EQ(alone.Stats().resets, 0u);
    EXPECT_FALSE(result.report.runningMode || result.report.deviceId);
    const std::uint32_t partition = override.value_or(2);
    EXPECT_EQ(result.partitionTag, partition);
    EXPECT_EQ(alone.Stats().storedPartition, partition);
    EXPECT_TRUE(alone.Stats().storedImage == image);

    byHand.state().partitionTag = partition;
    EXPECT_EQ(RunOperationFrame(static_cast<std::uint64_t>(command.type), byHand.context(),
                                byHand.events()),
              OperationOutcome::kSucceeded);
    EXPECT_EQ(alone.events().events(), byHand.events().events());
  }
}

TEST(DownloadJob, StopBeforeTheJobOrBetweenItsStepsSendsNoImage) {
  const ProtocolInfo& command = *FindProtocol("command");
  for (const bool between : {false, true}) {
    SCOPED_TRACE(between ? "between" : "before");
    DeviceRig rig(DeviceFor(command, 1));
    ASSERT_TRUE(rig.Ready());
    rig.SetImage(CountingBytes(100));
    JobPlan plan;
    plan.protocol = &command;
    if (between) {
      plan.afterQuery = [&](const OperationReport&) { rig.state().stopRequest = 1; };
    } else {
      rig.state().stopRequest = 1;
    }
    const JobResult result = RunDownloadJob(plan, rig.context(), rig.events());
    EXPECT_EQ(result.outcome, OperationOutcome::kStopped);
    EXPECT_EQ(rig.Frames(channel::kCodeImageInfo), 0u);
    EXPECT_EQ(rig.Frames(96), between ? 1u : 0u);
    EXPECT_EQ(rig.Stats().imagesStored, 0u);
    EXPECT_EQ(FailureHint(result, PortName(rig)), "");
  }
}

TEST(DownloadJob, FailureSaysWhereAndWhyWithAHintForTheDevice) {
  const struct {
    const char* name;
    const char* protocol;
    std::function<void(sim::DeviceOptions&)> device;
    OperationOutcome outcome;
    OperationStep step;
    std::uint32_t packets;
    const char* error;  // the text that said it failed
    const char* hint;   // in the hint, before and after the port name ("" for none)
    bool deviceStored = false;  // the device kept what it took, though it was not the image
  } cases[] = {
      // Message 1 answers the command-mode entry; from the running mode on, nothing.
      {"silent", "command",
       [](sim::DeviceOptions& o) { o.faults.push_back(sim::Fault::Silence(2)); },
       OperationOutcome::kFailed, OperationStep::kRunningMode, 0,
       "Failed to obtain operation mode!\r\n",
       "no answer within 3.5 s at 256000 baud on |: check power, cable, baud rate"},
      {"refused packet", "command",
       [](sim::DeviceOptions& o) {
         o.refusePacket = sim::Refusal{1, 7};
       },
       OperationOutcome::kFailed, OperationStep::kTransfer, 1,
       "Failed to download, serial no.: 1, error code: 7\r\n",
       "the device on | refused the transfer after 1 packets"},
      // A push loader where the device runs the command channel: the wrong loader.
      {"wrong loader", "push",
       [](sim::DeviceOptions& o) { o.personality = sim::PersonalityKind::kCommandChannel; },
       OperationOutcome::kFailed, OperationStep::kFileInfo, 0,
       "Failed to send bin file information, error code: 0\r\n",
       "no answer to the file information within 1.15 s at 9600 baud on |: check that"},
      {"hung up", "push",
       [](sim::DeviceOptions& o) { o.faults.push_back(sim::Fault::HangUpAfter(40)); },
       OperationOutcome::kFailed, OperationStep::kTransfer, 1, "", "the port | went away"},
      // The loader calls the transfer done after its first request: the image is not all there.
      {"ended early", "pull", [](sim::DeviceOptions& o) { o.pullEndAfterBytes = 1024; },
       OperationOutcome::kFailed, OperationStep::kTransfer, 1,
       "The device ended the transfer with only 1024 of 3000 bytes sent!\r\n",
       "the device on | called the transfer done before it had asked for the whole image", true},
      {"no partition", "command", [](sim::DeviceOptions& o) { o.partitionMask = 0; },
       OperationOutcome::kInputError, OperationStep::kPartition, 0,
       "Please choose the download partition!", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtocolInfo& protocol = *FindProtocol(c.protocol);
    sim::DeviceOptions options = DeviceFor(protocol, 1);
    c.device(options);
    DeviceRig rig(options);
    ASSERT_TRUE(rig.Ready());
    rig.SetImage(CountingBytes(3000));
    JobPlan plan;
    plan.protocol = &protocol;
    const JobResult result = RunDownloadJob(plan, rig.context(), rig.events());
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.report.step, c.step) << StepName(result.report.step);
    EXPECT_EQ(result.report.packets, c.packets);
    if (*c.error != '\0') {
      EXPECT_EQ(Narrow(result.error), c.error);
    }
    const std::string hint = FailureHint(result, PortName(rig));
    const std::string expected = c.hint;
    const std::size_t bar = expected.find('|');
    if (bar == std::string::npos) {
      EXPECT_EQ(hint, "");
    } else {
      EXPECT_TRUE(
          Contains(hint, expected.substr(0, bar) + PortName(rig) + expected.substr(bar + 1)))
          << hint;
    }
    EXPECT_EQ(rig.Stats().imagesStored, c.deviceStored ? 1u : 0u);
  }
}

// A read or write the system failed (a Windows driver's error that does not mean the port went):
// the hint gives the system's words, not a guess about the device.
TEST(DownloadJob, HintOfAFailedPortGivesTheSystemsWords) {
  JobResult result;
  result.outcome = OperationOutcome::kFailed;
  result.report.step = OperationStep::kTransfer;
  result.report.packets = 3;
  result.deviceError = TeskDeviceError::kPortFailed;
  result.deviceErrorText =
      "COM5: The request could not be performed because of an I/O device error";
  EXPECT_EQ(FailureHint(result, "COM5"),
            "the port COM5 failed after 3 packets: The request could not be performed because of "
            "an I/O device error; check the cable, the USB adapter and its driver");
}

}  // namespace
}  // namespace vid
