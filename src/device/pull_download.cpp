// Operation type 2: after library command 102 the device's loader runs at 9600 baud and asks for the
// image piece by piece; the tool only answers.
#include "device/pull_download.h"

#include <algorithm>

#include "device/firmware_image.h"
#include "device/image_packets.h"
#include "device/loader_frames.h"
#include "device/operations.h"
#include "device/port_reopen.h"
#include "platform/common_utility.h"
#include "platform/pull_wire.h"
#include "resources/message_table.h"

namespace vid {
namespace {

std::vector<std::uint8_t> Le32(std::uint32_t v) {
  std::vector<std::uint8_t> out;
  AppendLe32(out, v);
  return out;
}

void Write(IRadarDevice* device, const std::vector<std::uint8_t>& frame) {
  device->WriteBytes(frame.data(), static_cast<int>(frame.size()), pull::kWriteTimeoutMs);
}

}  // namespace

std::uint32_t ProgressScale(std::span<const std::uint8_t> image) {
  if (image.empty()) return 1;
  const std::size_t start = std::min<std::size_t>(kProgressScaleOffset, image.size() - 1);
  for (std::size_t offset = start; offset > 0; --offset) {
    if (image[offset] != 0xFF) return static_cast<std::uint32_t>(offset);
  }
  return static_cast<std::uint32_t>(start + 1);
}

void SentRanges::Add(std::uint64_t offset, std::uint64_t count) {
  if (count == 0) return;
  std::uint64_t begin = offset;
  std::uint64_t end = offset + count;
  // Swallow every range that overlaps or touches [begin, end).
  auto it = ranges_.upper_bound(begin);
  if (it != ranges_.begin() && std::prev(it)->second >= begin) --it;
  while (it != ranges_.end() && it->first <= end) {
    begin = std::min(begin, it->first);
    end = std::max(end, it->second);
    covered_ -= it->second - it->first;
    it = ranges_.erase(it);
  }
  ranges_.emplace(begin, end);
  covered_ += end - begin;
}

SentRanges::Unsent SentRanges::Outside(std::span<const std::uint8_t> image) const {
  Unsent unsent;
  const auto erased = [&](std::uint64_t from, std::uint64_t to) {
    to = std::min<std::uint64_t>(to, image.size());
    if (from >= to) return;
    unsent.count += to - from;
    if (unsent.allErased) {
      unsent.allErased = std::all_of(image.begin() + static_cast<std::ptrdiff_t>(from),
                                     image.begin() + static_cast<std::ptrdiff_t>(to),
                                     [](std::uint8_t b) { return b == 0xFF; });
    }
  };
  std::uint64_t at = 0;
  for (const auto& [begin, end] : ranges_) {
    erased(at, begin);
    at = std::max(at, end);
  }
  erased(at, image.size());
  return unsent;
}

bool ServeDeviceRequests(std::span<const std::uint8_t> image, OperationContext& context,
                         IOperationEvents& events, bool* stopped) {
  IRadarDevice* device = context.device;
  const std::uint32_t size = static_cast<std::uint32_t>(image.size());
  const std::uint32_t scale = ProgressScale(image);
  events.SetProgressRange(static_cast<int>(scale));
  std::uint32_t position = 0;
  int requestsServed = 0;
  SentRanges sent;
  context.report.Begin(OperationStep::kTransfer, pull::kReadTimeoutMs);

  while (context.state->stopRequest == 0) {
    const FrameRead frame = ReadFrame(device);
    if (frame.result != kReadOk) {
      events.AppendLog(FormatMessage(10424));
      return false;
    }
    const std::vector<std::uint8_t>& content = frame.content;
    if (content.empty()) continue;
    const std::uint8_t code = content[0];
    if (code == pull::kCodeData) {
      if (content.size() != 1 + pull::kDataRequestSize) continue;
      const std::uint32_t offset = ReadLe32(&content[1]);
      const std::uint32_t length = ReadLe32(&content[5]);
      std::uint64_t end;  // 64-bit: offset + length may pass 2^32
      if (offset > size) {
        Write(device, BuildFrame(pull::kCodeData, {Le32(offset), Le32(0)}));
        end = std::uint64_t{offset} + length;
      } else {
        const std::uint32_t count = std::min({length, size - offset, pull::kMaxDataAnswer});
        Write(device, BuildFrame(pull::kCodeData,
                                 {Le32(offset), Le32(count), image.subspan(offset, count)}));
        end = std::uint64_t{offset} + count;
        context.report.bytesSent += count;
        sent.Add(offset, count);
      }
      ++requestsServed;
      context.report.packets = static_cast<std::uint32_t>(requestsServed);
      if (offset > kProgressStartOffset) {
        position = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(position, end), scale));
      }
      events.SetControlText(Control::kDownloadProgressText,
                            FormatMessage(10419, {position * 100.0 / scale}));
      events.SetProgressValue(static_cast<int>(position));
    } else if (code == pull::kCodeEnd) {
      if (content.size() != 2) continue;
      const std::uint8_t status = content[1];
      // A loader that ends with status 0 before it asked for the whole image has not got it,
      // unless what it left out is erased flash already.
      const SentRanges::Unsent unsent = sent.Outside(image);
      const bool whole = unsent.count == 0 || unsent.allErased;
      if (status == 0 && whole) {
        if (unsent.count != 0) {
          events.AppendLog(FormatMessage(10427, {static_cast<std::int32_t>(unsent.count)}));
        }
        events.AppendLog(FormatMessage(10416));
      } else if (status == 0) {
        context.report.endedEarly = true;
        events.AppendLog(FormatMessage(
            10426, {static_cast<std::int32_t>(sent.covered()), static_cast<std::int32_t>(size)}));
      } else {
        // The loader numbers nothing; the count of requests served tells how far it got.
        events.AppendLog(FormatMessage(10414, {requestsServed, static_cast<std::int32_t>(status)}));
      }
      const std::uint8_t answer[] = {status};
      Write(device, BuildFrame(pull::kCodeEnd, {answer}));
      return status == 0 && whole;
    } else if (code == pull::kCodeEcho4) {
      if (content.size() == 5) Write(device, BuildFrame(pull::kCodeEcho4, {}));
    } else if (code == pull::kCodeEcho5) {
      Write(device, BuildFrame(pull::kCodeEcho5, {}));
    } else {
      events.AppendLog(FormatMessage(10425, {static_cast<std::int32_t>(code)}));
    }
  }
  if (stopped != nullptr) *stopped = true;
  return true;
}

namespace {

class DeviceRequestedDownload {
 public:
  DeviceRequestedDownload(OperationContext& context, IOperationEvents& events)
      : context_(context), events_(events), device_(context.device) {}

  ~DeviceRequestedDownload() {
    events_.ScrollLogToEnd();
    ReleaseOperationImage(context_, image_);
    Tesk_Interface_RadarDevice_Serial_Close(device_);
    events_.SetControlVisible(Control::kDownloadingInfoLable, false);
    events_.SetControlEnabled(Control::kDetectDevice, true);
    events_.SetControlEnabled(Control::kStartDownloadButton, true);
  }

  OperationOutcome Run(const PortChoice& choice) {
    Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(
        device_, channel::kCodeStartPullLoader, nullptr, 0);
    device_->Settle(pull::kSettleMs);
    Tesk_Interface_RadarDevice_Serial_Close(device_);
    context_.report.baud = pull::kBaud;
    if (ReopenAfterRestart(device_, choice.port, pull::kBaud, &context_.state->stopRequest) == 0) {
      // Stopped while the loader's port came back: nothing was sent, nothing failed.
      if (context_.state->stopRequest != 0) return OperationOutcome::kStopped;
      events_.ShowNoteBox(FormatMessage(10404));
      return OperationOutcome::kPortOpenFailed;
    }
    context_.report.Begin(OperationStep::kReadFile);
    size_ = ReadOperationImage(context_, &image_);
    if (size_ == 0) {
      events_.ShowNoteBox(FormatMessage(10410));
      return OperationOutcome::kInputError;
    }
    RecordOperationImage(context_, {image_, static_cast<std::size_t>(size_)});
    context_.report.Begin(OperationStep::kLoaderStart, pull::kReadTimeoutMs);
    const std::vector<std::uint8_t> start = BuildFrame(pull::kCodeStartRequest, {});
    if (Tesk_Interface_RadarDevice_WriteCmdData(
            device_, start.data(), static_cast<int>(start.size()), pull::kWriteTimeoutMs) !=
        static_cast<int>(start.size())) {
      return OperationOutcome::kFailed;
    }
    const FrameRead accepted = ReadFrame(device_);
    if (accepted.content.empty() || accepted.content[0] != pull::kCodeStarted) {
      events_.AppendLog(FormatMessage(10406));
      return OperationOutcome::kFailed;
    }

    ReportTransferStart(size_, events_);

    Write(device_, BuildFrame(pull::kCodeStarted, {Le32(pull::kBaud)}));
    bool stopped = false;
    const bool ok = ServeDeviceRequests(
        std::span<const std::uint8_t>(image_, static_cast<std::size_t>(size_)), context_, events_,
        &stopped);
    if (stopped) return OperationOutcome::kStopped;
    return ok ? OperationOutcome::kSucceeded : OperationOutcome::kFailed;
  }

 private:
  OperationContext& context_;
  IOperationEvents& events_;
  TESK_DEVICE_HANDLE device_;
  std::uint8_t* image_ = nullptr;
  std::int32_t size_ = 0;
};

}  // namespace

OperationOutcome RunDeviceRequestedDownload(OperationContext& context, IOperationEvents& events) {
  if (!CheckPortList(context, events)) return OperationOutcome::kNoPort;
  const PortChoice choice = ChoosePort(context, kLoaderBaudRate);
  if (!OpenChosenPort(context, choice, events)) return OperationOutcome::kPortOpenFailed;
  DeviceRequestedDownload download(context, events);
  return download.Run(choice);
}

}  // namespace vid
