// Operation type 0: the image through the device's command channel, into its boot loader.
#include "device/firmware_image.h"
#include "device/image_packets.h"
#include "device/operations.h"
#include "device/port_reopen.h"
#include "device/response_handler.h"
#include "platform/command_wire.h"
#include "platform/common_utility.h"
#include "resources/message_table.h"

namespace vid {
namespace {

// Owns the image from the file read to the wrap-up, and the wrap-up itself.
class CommandDownload {
 public:
  CommandDownload(OperationContext& context, IOperationEvents& events)
      : context_(context), events_(events), device_(context.device) {}

  // Runs on every way out of Run, so each early return there still frees the image, closes the
  // port that RunCommandModeDownload opened and hides the progress label.
  ~CommandDownload() {
    events_.ScrollLogToEnd();
    ReleaseOperationImage(context_, image_);
    Tesk_Interface_RadarDevice_Serial_Close(device_);
    events_.SetControlVisible(Control::kDownloadingInfoLable, false);
  }

  OperationOutcome Run(const PortChoice& choice) {
    context_.report.Begin(OperationStep::kPartition);
    // A partition tag of 0 counts as no choice and ends the run before the file is read or
    // anything is sent.
    if (context_.state->partitionTag == 0) {
      events_.ShowNoteBox(FormatMessage(10411));
      return OperationOutcome::kInputError;
    }
    context_.report.Begin(OperationStep::kReadFile);
    size_ = ReadOperationImage(context_, &image_);
    if (size_ == 0) {
      events_.ShowNoteBox(FormatMessage(10410));
      return OperationOutcome::kInputError;
    }
    value_ = 0;
    // A device already in its boot loader skips the restart. ResetIntoBootLoader returns false
    // both for a stop and for a failure, so the stop request is what tells them apart.
    if (context_.state->bootLoader == 0 && !ResetIntoBootLoader(choice)) {
      // Stopped while the device restarted: nothing was sent, nothing failed.
      if (context_.state->stopRequest != 0) return OperationOutcome::kStopped;
      events_.AppendLog(FormatMessage(10412));
      return OperationOutcome::kFailed;
    }
    return SendImage();
  }

 private:
  // Returns 0 on success. ResponseHandler is given value_ to fill in, so a caller reads the
  // device's answer, or the code to log after a failure, from value_ right after the call and
  // before the next command.
  std::uint16_t Command(std::uint16_t code, const std::vector<std::uint8_t>& payload,
                        int timeoutMs) {
    return Tesk_Interface_RadarDevice_Protocol_SendCommand(
        device_, code, payload.data(), static_cast<int>(payload.size()), ResponseHandler, &value_,
        timeoutMs);
  }

  bool ResetIntoBootLoader(const PortChoice& choice) {
    context_.report.Begin(OperationStep::kReset, channel::kResetPauseMs + channel::kQueryTimeoutMs);
    Tesk_Interface_RadarDevice_StartCmdMode(device_, channel::kCommandModeAttempts,
                                            channel::kAnswerMs);
    // Sent without checking for an acknowledgement; whether the restart worked is decided by the
    // running-mode query at the end.
    Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(device_, channel::kCodeSoftwareReset,
                                                               nullptr, 0);
    // The pause and the reopening both get the stop flag, so a stop request need not wait for the
    // device to come back.
    const std::atomic<std::int32_t>* stop = &context_.state->stopRequest;
    if (Tesk_Interface_RadarDevice_PauseUnlessStopped(device_, channel::kResetPauseMs, stop) == 0 ||
        ReopenAfterRestart(device_, choice.port, choice.baud, stop) == 0) {
      return false;
    }
    // An answer alone is not enough: the device must also report boot loader mode, or the image
    // would be sent to a program that is not the boot loader.
    return Command(channel::kCodeRunningMode, {}, channel::kQueryTimeoutMs) == 0 &&
           value_ == channel::kModeBootLoader;
  }

  OperationOutcome SendImage() {
    const std::span<const std::uint8_t> image(image_, static_cast<std::size_t>(size_));
    // Computed once from the whole image, before it is cut into chunks; only a short last chunk
    // uses it.
    const std::uint32_t padding = ImagePaddingCount(image.size());
    const std::uint32_t checksum = OperationImageSum(context_, image);
    context_.report.imageSize = static_cast<std::uint32_t>(size_);
    context_.report.checksum = checksum;
    events_.SetControlText(Control::kFileSize, FormatMessage(10417, {size_}));
    events_.SetControlText(Control::kFileVerifyNum, FormatMessage(10418, {checksum}));
    events_.SetControlText(Control::kDownloadProgressText, FormatMessage(10419, {0.0}));
    // The range is in bytes, not percent; a receiver such as StationEvents does the conversion.
    events_.SetProgressRange(size_);
    events_.SetProgressValue(0);
    events_.SetControlVisible(Control::kDownloadingInfoLable, true);

    const std::uint32_t partition = context_.state->partitionTag;
    context_.report.Begin(OperationStep::kImageInfo, channel::kImageInfoTimeoutMs);
    // The device must accept the partition, size and checksum before any packet goes out. On
    // success value_ carries its packet limit, which the code below reads.
    if (Command(channel::kCodeImageInfo,
                BuildImageInfo(partition, static_cast<std::uint32_t>(size_), checksum),
                channel::kImageInfoTimeoutMs) != 0) {
      events_.AppendLog(FormatMessage(10413, {value_}));
      return OperationOutcome::kFailed;
    }
    // Only the low 16 bits are the limit: an answer of 0x00010400 gives 0x0400, or 1024 bytes.
    const std::uint32_t packetLimit = value_ & 0xFFFF;
    // The limit must exceed the overhead. An equal one would give chunks of 0 bytes and a loop
    // that never advances, and a smaller one would wrap round in the unsigned subtraction.
    if (packetLimit <= channel::kPacketLimitOverhead) {
      events_.AppendLog(FormatMessage(10420));
      return OperationOutcome::kFailed;
    }
    const std::size_t chunkLimit = packetLimit - channel::kPacketLimitOverhead;

    events_.AppendLog(FormatMessage(10415));
    context_.report.Begin(OperationStep::kTransfer, channel::kImagePacketTimeoutMs);
    std::uint32_t index = 0;
    std::size_t sent = 0;
    std::vector<std::uint8_t> packet;
    // The stop request is looked at between packets, so a packet under way is always completed or
    // fails first.
    while (sent < image.size()) {
      // An interrupted transfer must not read as a finished one: no success line then.
      if (context_.state->stopRequest != 0) return OperationOutcome::kStopped;
      const std::size_t left = image.size() - sent;
      // Only a chunk shorter than the limit is padded, so an image whose last chunk fills the limit
      // goes unpadded although its checksum counts the padding.
      const bool shortChunk = chunkLimit > left;
      // With a chunk limit of 1000, an image of 2500 bytes goes out as 1000, 1000 and 500, and
      // only the last is a short chunk.
      const std::size_t n = shortChunk ? left : chunkLimit;
      BuildImagePacket(index, image.subspan(sent, n), shortChunk ? padding : 0, packet);
      if (Command(channel::kCodeImagePacket, packet, channel::kImagePacketTimeoutMs) != 0) {
        events_.AppendLog(FormatMessage(10414, {index, value_}));
        return OperationOutcome::kFailed;
      }
      // Counted only after the device accepted the packet. If the packet with index 2 fails in
      // that example, the report stays at 2 packets and 2000 bytes, and the log names index 2.
      sent += n;
      ++index;
      context_.report.bytesSent = sent;
      context_.report.packets = index;
      events_.SetControlText(
          Control::kDownloadProgressText,
          FormatMessage(10419, {static_cast<double>(sent) * 100.0 / static_cast<double>(size_)}));
      events_.SetProgressValue(static_cast<int>(sent));
    }
    events_.AppendLog(FormatMessage(10416));
    return OperationOutcome::kSucceeded;
  }

  OperationContext& context_;
  IOperationEvents& events_;
  TESK_DEVICE_HANDLE device_;
  // Null until ReadOperationImage sets it; the destructor hands it to ReleaseOperationImage, so
  // spans over it must not outlive this object.
  std::uint8_t* image_ = nullptr;
  std::int32_t size_ = 0;
  // The value from the latest command's answer, shared by all steps; its meaning depends on the
  // command just sent.
  std::uint32_t value_ = 0;
};

}  // namespace

// The download object is made only once the port is open, because its destructor closes the port;
// the two early returns therefore never reach that wrap-up.
OperationOutcome RunCommandModeDownload(OperationContext& context, IOperationEvents& events) {
  if (!CheckPortList(context, events)) return OperationOutcome::kNoPort;
  const PortChoice choice = ChoosePort(context, kCommandBaudRate);
  if (!OpenChosenPort(context, choice, events)) return OperationOutcome::kPortOpenFailed;
  CommandDownload download(context, events);
  return download.Run(choice);
}

}  // namespace vid
