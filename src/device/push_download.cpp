// Operation type 3: the tool announces the image, learns the packet size from the answer, and pushes
// the image in data packets, each answered before the next.
#include <algorithm>

#include "device/firmware_image.h"
#include "device/loader_packets.h"
#include "device/operations.h"
#include "platform/common_utility.h"
#include "platform/push_wire.h"
#include "resources/message_table.h"

namespace vid {
namespace {

// A data packet's L field holds the data and the 4 offset bytes.
constexpr std::uint32_t kMaxDataPerPacket = push::kMaxLength - push::kOffsetSize;

class PushedPacketDownload {
 public:
  PushedPacketDownload(OperationContext& context, IOperationEvents& events, std::uint8_t* image,
                       std::int32_t size)
      : context_(context), events_(events), device_(context.device), image_(image), size_(size) {}

  ~PushedPacketDownload() {
    events_.ScrollLogToEnd();
    ReleaseOperationImage(context_, image_);
    Tesk_Interface_RadarDevice_Serial_Close(device_);
    events_.SetControlVisible(Control::kDownloadingInfoLable, false);
    events_.SetControlEnabled(Control::kDetectDevice, true);
    events_.SetControlEnabled(Control::kStartDownloadButton, true);
  }

  OperationOutcome Run() {
    std::vector<std::uint8_t> sizeBody;
    AppendBe32(sizeBody, static_cast<std::uint32_t>(size_));
    const std::vector<std::uint8_t> info = BuildPacket(push::kTypeFileInfo, sizeBody.data(), 4, 0);
    context_.report.Begin(OperationStep::kFileInfo,
                          push::kSettleMs + push::kFileInfoAnswerTimeoutMs);
    device_->WriteBytes(info.data(), static_cast<int>(info.size()), push::kWriteTimeoutMs);
    device_->Settle(push::kSettleMs);

    std::uint32_t packetSize = 0;
    if (ExchangePacket(device_, push::kTypeFileInfo, sizeBody.data(), 4,
                       push::kFileInfoAnswerTimeoutMs, 0, &packetSize) != kReadOk) {
      events_.AppendLog(FormatMessage(10413, {0}));
      return OperationOutcome::kFailed;
    }

    ReportTransferStart(size_, events_);
    return Transfer(packetSize);
  }

 private:
  // The end packet after a failure or a stop: the transfer has failed already, what the device
  // answers changes nothing.
  void SendFailedEnd() {
    std::uint32_t ignored = 0;
    ExchangeEndPacket(device_, push::kEndFailed, push::kPacketAnswerTimeoutMs, &ignored);
  }

  OperationOutcome Refused(std::int32_t serial, std::uint32_t value) {
    events_.AppendLog(FormatMessage(10414, {serial, value}));
    SendFailedEnd();
    return OperationOutcome::kFailed;
  }

  // Every data packet is accepted by an answer of its own before the transfer counts as done. A
  // device that repeats an answer, or sends it after its packet timed out, leaves one answer more
  // on the line than there were packets; read as the next packet's, it would shift every answer by
  // one, and the refusal of the last packet would pass for the end packet's answer. So the answers
  // waiting before each packet are read and judged first, and the end waits for an answer of its
  // own type, judging the data answers that come ahead of it.
  OperationOutcome Transfer(std::uint32_t packetSize) {
    // A packet size of 0 would send packets that advance nothing, one above the L field's reach
    // packets it cannot frame: the first fails the transfer, the second is capped.
    const std::uint32_t perPacket = std::min(packetSize, kMaxDataPerPacket);
    std::uint32_t position = 0;
    std::uint32_t remaining = static_cast<std::uint32_t>(size_);
    std::int32_t accepted = 0;
    context_.report.Begin(OperationStep::kTransfer, push::kPacketAnswerTimeoutMs);
    while (remaining > 0) {
      if (context_.state->stopRequest != 0) {
        // The device must not take a partial image for a whole one.
        SendFailedEnd();
        return OperationOutcome::kStopped;
      }
      std::uint32_t value = 0;
      // A refusal found among the surplus answers belongs to a packet already counted: with the
      // answers shifted by one, the last of them.
      if (!TakeSurplusAnswers(device_, &value)) return Refused(std::max(accepted - 1, 0), value);
      const std::uint32_t n = std::min(perPacket, remaining);
      const std::uint16_t result =
          n == 0
              ? kReadOk
              : ExchangePacket(device_, push::kTypeData, image_ + position, n + push::kOffsetSize,
                               push::kPacketAnswerTimeoutMs, position, &value);
      if (result != kReadOk || value != push::kAccepted) return Refused(accepted, value);
      position += n;
      ++accepted;
      context_.report.bytesSent = position;
      context_.report.packets = static_cast<std::uint32_t>(accepted);
      events_.SetControlText(
          Control::kDownloadProgressText,
          FormatMessage(10419, {position * 100.0 / static_cast<double>(size_)}));
      events_.SetProgressValue(static_cast<int>(position));
      remaining -= n;
    }
    std::uint32_t refusedValue = 0;
    // A refusal already on the line fails the transfer before an end packet calls it complete.
    if (!TakeSurplusAnswers(device_, &refusedValue)) {
      return Refused(std::max(accepted - 1, 0), refusedValue);
    }
    switch (ExchangeEndPacket(device_, push::kEndComplete, push::kPacketAnswerTimeoutMs,
                              &refusedValue)) {
      case EndAnswer::kAnswered:
        events_.AppendLog(FormatMessage(10416));
        return OperationOutcome::kSucceeded;
      case EndAnswer::kDataRefused:
        events_.AppendLog(FormatMessage(10414, {accepted - 1, refusedValue}));
        return OperationOutcome::kFailed;
      case EndAnswer::kUnanswered:
        break;
    }
    // Without the end's answer nothing says the device took the image.
    events_.AppendLog(FormatMessage(10424));
    return OperationOutcome::kFailed;
  }

  OperationContext& context_;
  IOperationEvents& events_;
  TESK_DEVICE_HANDLE device_;
  std::uint8_t* image_;
  std::int32_t size_;
};

}  // namespace

OperationOutcome RunPushedPacketDownload(OperationContext& context, IOperationEvents& events) {
  if (!CheckPortList(context, events)) return OperationOutcome::kNoPort;
  std::uint8_t* image = nullptr;
  context.report.Begin(OperationStep::kReadFile);
  const std::int32_t size = ReadOperationImage(context, &image);
  if (size == 0) {
    events.ShowNoteBox(FormatMessage(10410));
    return OperationOutcome::kInputError;
  }
  RecordOperationImage(context, {image, static_cast<std::size_t>(size)});
  const PortChoice choice = ChoosePort(context, kLoaderBaudRate);
  if (!OpenChosenPort(context, choice, events)) {
    ReleaseOperationImage(context, image);
    return OperationOutcome::kPortOpenFailed;
  }
  PushedPacketDownload download(context, events, image, size);
  return download.Run();
}

}  // namespace vid
