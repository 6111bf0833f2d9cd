// The worker's frame around every operation and the first steps the operations share.
#include <climits>

#include "device/image_packets.h"
#include "device/operation.h"
#include "device/operations.h"
#include "platform/command_wire.h"
#include "resources/message_table.h"

namespace vid {

const char* StepName(OperationStep step) {
  switch (step) {
    case OperationStep::kNone: return "";
    case OperationStep::kPortList: return "port-list";
    case OperationStep::kOpenPort: return "open-port";
    case OperationStep::kPartition: return "partition";
    case OperationStep::kReadFile: return "read-file";
    case OperationStep::kRunningMode: return "running-mode";
    case OperationStep::kDeviceId: return "device-id";
    case OperationStep::kPartitions: return "partitions";
    case OperationStep::kReset: return "reset";
    case OperationStep::kImageInfo: return "image-info";
    case OperationStep::kLoaderStart: return "loader-start";
    case OperationStep::kFileInfo: return "file-info";
    case OperationStep::kTransfer: return "transfer";
  }
  return "";
}

void SharedFilePath::Set(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  CopyWide(path_, kMaxPath, path);
}

std::u16string SharedFilePath::Get() const {
  std::lock_guard lock(mutex_);
  return std::u16string(path_);
}

std::int32_t ParseDecimalPrefix(std::u16string_view text) {
  std::size_t i = 0;
  const auto is_space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // Saturate rather than overflow: a long digit string still reads as "very large".
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - u'0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(value);
}

std::int32_t PortNumberFromName(std::u16string_view name) {
  if (name.size() < 3) return 0;
  return ParseDecimalPrefix(name.substr(3));
}

bool CheckPortList(OperationContext& context, IOperationEvents& events) {
  context.report.Begin(OperationStep::kPortList);
  if (!context.snapshot.ports.empty()) return true;
  events.ShowNoteBox(FormatMessage(10403));
  return false;
}

PortChoice ChoosePort(const OperationContext& context, int defaultBaud) {
  PortChoice choice;
  choice.baud = context.snapshot.baudrate ? ParseDecimalPrefix(*context.snapshot.baudrate)
                                          : defaultBaud;
  const auto& ports = context.snapshot.ports;
  const int selected = context.snapshot.selectedPort;
  // With no selection there is no port to open: number 0 names none, so the open reports it.
  if (selected >= 0 && static_cast<std::size_t>(selected) < ports.size()) {
    choice.port = static_cast<std::int32_t>(static_cast<std::uint32_t>(ports[selected].tag));
  }
  return choice;
}

bool OpenChosenPort(OperationContext& context, const PortChoice& choice,
                    IOperationEvents& events) {
  context.report.Begin(OperationStep::kOpenPort);
  context.report.port = choice.port;
  context.report.baud = choice.baud;
  if (Tesk_Interface_RadarDevice_Serial_OpenByPortNum(context.device, choice.port, choice.baud, 2,
                                                      0, 0, channel::kAnswerMs) != 0) {
    return true;
  }
  events.ShowNoteBox(FormatMessage(10404));
  return false;
}

void ReportTransferStart(int size, IOperationEvents& events) {
  events.AppendLog(FormatMessage(10415));
  events.SetControlText(Control::kFileSize, FormatMessage(10417, {size}));
  events.SetControlText(Control::kDownloadProgressText, FormatMessage(10419, {0.0}));
  events.SetProgressRange(size);
  events.SetProgressValue(0);
  events.SetControlVisible(Control::kDownloadingInfoLable, true);
  events.SetControlEnabled(Control::kDetectDevice, false);
  events.SetControlEnabled(Control::kStartDownloadButton, false);
}

OperationOutcome RunOperation(OperationType type, OperationContext& context,
                              IOperationEvents& events) {
  switch (type) {
    case OperationType::kCommandModeDownload: return RunCommandModeDownload(context, events);
    case OperationType::kFirmwareInfoQuery: return RunFirmwareInfoQuery(context, events);
    case OperationType::kDeviceRequestedDownload:
      return RunDeviceRequestedDownload(context, events);
    case OperationType::kPushedPacketDownload: return RunPushedPacketDownload(context, events);
  }
  return OperationOutcome::kNothingRun;
}

OperationOutcome RunOperationFrame(std::uint64_t type, OperationContext& context,
                                   IOperationEvents& events) {
  events.SetControlEnabled(Control::kDetectDevice, false);
  events.SetControlEnabled(Control::kStartDownloadButton, false);
  const OperationOutcome outcome =
      type <= static_cast<std::uint64_t>(OperationType::kPushedPacketDownload)
          ? RunOperation(static_cast<OperationType>(type), context, events)
          : OperationOutcome::kNothingRun;
  events.SetControlEnabled(Control::kDetectDevice, true);
  events.SetControlEnabled(Control::kStartDownloadButton, true);
  return outcome;
}

}  // namespace vid
