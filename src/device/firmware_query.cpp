// Operation type 1: which firmware runs, the device ID, and the partitions a download may target.
#include "device/operations.h"
#include "device/response_handler.h"
#include "platform/command_wire.h"
#include "resources/message_table.h"

namespace vid {
namespace {

// Serves the displayed text only. Whether the device is in its boot loader is decided by AskDevice
// from the raw mode.
const char16_t* RunningModeName(std::uint32_t mode) {
  switch (mode) {
    case 1: return u"BootLoader";
    case 2: return u"App0";
    case 4: return u"App1";
    default: return u"Unknown";
  }
}

// Partition tags are bits, unlike running modes: application 1 is mode 4 but tag 2.
const char16_t* PartitionName(int bit) {
  // Takes the bit's position, not the tag: tag 2 is bit 1. Higher bits have no name but are still
  // listed with their tag.
  switch (bit) {
    case 0: return u"App0";
    case 1: return u"App1";
    default: return u"Unknown";
  }
}

// The callers take 0 as success and use the value only then. The request carries no data of its
// own.
std::uint16_t Query(TESK_DEVICE_HANDLE device, std::uint16_t code, std::uint32_t* value) {
  return Tesk_Interface_RadarDevice_Protocol_SendCommand(device, code, nullptr, 0, ResponseHandler,
                                                         value, channel::kQueryTimeoutMs);
}

// Asks the three questions in order; the first failure ends the questioning.
bool AskDevice(OperationContext& context, IOperationEvents& events) {
  TESK_DEVICE_HANDLE device = context.device;
  OperationState& state = *context.state;

  std::uint32_t mode = 0;
  // Begun before the question is sent, as with the two below, so that after a failure the report
  // names the unanswered question and the time it was given.
  context.report.Begin(OperationStep::kRunningMode, channel::kQueryTimeoutMs);
  if (Query(device, channel::kCodeRunningMode, &mode) != 0) {
    events.AppendLog(FormatMessage(10407));
    events.SetControlText(Control::kRunningMode, FormatMessage(10422, {u"Unknown"}));
    return false;
  }
  // Set before the other questions, so RunFirmwareInfoQuery knows whether to leave command mode
  // even if one of those fails.
  state.bootLoader = mode == channel::kModeBootLoader ? 1 : 0;
  context.report.runningMode = mode;
  events.SetControlText(Control::kRunningMode, FormatMessage(10422, {RunningModeName(mode)}));

  std::uint32_t id = 0;
  context.report.Begin(OperationStep::kDeviceId, channel::kQueryTimeoutMs);
  if (Query(device, channel::kCodeDeviceId, &id) != 0) {
    events.AppendLog(FormatMessage(10408));
    events.SetControlText(Control::kDeviceId, FormatMessage(10423));
    return false;
  }
  context.report.deviceId = id;
  const std::u16string idText = FormatMessage(10421, {id});
  events.AppendLog(idText);
  events.SetControlText(Control::kDeviceId, idText);

  std::uint32_t mask = 0;
  context.report.Begin(OperationStep::kPartitions, channel::kQueryTimeoutMs);
  if (Query(device, channel::kCodePartitions, &mask) != 0) {
    events.AppendLog(FormatMessage(10409));
    return false;
  }
  context.report.partitionMask = mask;
  // The old list goes only once the new mask is here; a failed question leaves the list as it was.
  events.ClearPartitionList();
  for (int bit = 0; bit < 32; ++bit) {
    // Lists the partitions from the lowest bit up, which makes the first item the one with the
    // lowest tag, as the selection below relies on.
    if (mask & (1u << bit)) events.AddPartitionItem(PartitionName(bit), std::uintptr_t{1} << bit);
  }
  if (mask == 0) {
    state.partitionTag = 0;
  } else {
    events.SelectFirstPartition();
    // For mask 6 (binary 110), ~mask + 1 ends in 010, and the two share only bit 1: tag 2.
    state.partitionTag = mask & (~mask + 1);  // the lowest set bit: the first item's tag
  }
  return true;
}

}  // namespace

OperationOutcome RunFirmwareInfoQuery(OperationContext& context, IOperationEvents& events) {
  // Both early returns come before a port is open, so they have nothing to close.
  if (!CheckPortList(context, events)) return OperationOutcome::kNoPort;
  const PortChoice choice = ChoosePort(context, kCommandBaudRate);
  if (!OpenChosenPort(context, choice, events)) return OperationOutcome::kPortOpenFailed;

  events.AppendLog(FormatMessage(10405));
  // A 0 here is only logged. The questions are asked all the same, and their answers alone decide
  // the outcome.
  if (Tesk_Interface_RadarDevice_StartCmdMode(context.device, channel::kCommandModeAttempts,
                                              channel::kAnswerMs) == 0) {
    events.AppendLog(FormatMessage(10406));
  }
  const bool answered = AskDevice(context, events);

  // A boot loader stays in command mode so that the next download can skip its reset.
  if (context.state->bootLoader == 0) Tesk_Interface_RadarDevice_StopCmdMode(context.device);
  events.ScrollLogToEnd();
  // Comes after StopCmdMode, which has to reach the device over the open port, and runs whether or
  // not the device answered.
  Tesk_Interface_RadarDevice_Serial_Close(context.device);
  return answered ? OperationOutcome::kSucceeded : OperationOutcome::kFailed;
}

}  // namespace vid
