// The operation frame: operation types, what an operation may read (a context taken when it
// starts), the window-update events through which it shows everything, and the worker's body.
// Operations never touch a widget or print; front ends implement IOperationEvents.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/radar_device.h"
#include "platform/text.h"

namespace vid {

enum class OperationType : std::uint64_t {
  kCommandModeDownload = 0,
  kFirmwareInfoQuery = 1,
  kDeviceRequestedDownload = 2,
  kPushedPacketDownload = 3,
};

// The controls an operation changes, by their skin names (ControlName).
enum class Control {
  kDetectDevice,
  kStartDownloadButton,
  kRunningMode,
  kDeviceId,
  kDownloadingInfoLable,
  kFileSize,
  kFileVerifyNum,
  kDownloadProgressText,
};
// How many Control values there are: the last one's index plus one. ControlName's table holds one
// name for each, checked at compile time.
inline constexpr std::size_t kControlNameCount =
    static_cast<std::size_t>(Control::kDownloadProgressText) + 1;
const char* ControlName(Control control);

// The window-update events. They take effect in the order raised; ShowNoteBox returns only once the
// user has closed the box (a front end that shows no box returns at once).
class IOperationEvents {
 public:
  virtual ~IOperationEvents() = default;
  virtual void AppendLog(const std::u16string& text) = 0;
  virtual void ScrollLogToEnd() = 0;
  virtual void SetControlText(Control control, const std::u16string& text) = 0;
  virtual void SetControlVisible(Control control, bool on) = 0;
  virtual void SetControlEnabled(Control control, bool on) = 0;
  virtual void SetProgressRange(int max) = 0;
  virtual void SetProgressValue(int value) = 0;
  virtual void ShowNoteBox(const std::u16string& text) = 0;
  virtual void ClearPartitionList() = 0;
  virtual void AddPartitionItem(const std::u16string& text, std::uintptr_t tag) = 0;
  virtual void SelectFirstPartition() = 0;
};

// The firmware path: written by the window thread, read by the worker, never seen half-copied.
class SharedFilePath {
 public:
  // Keeps the first kMaxPath - 1 characters.
  void Set(std::u16string_view path);
  std::u16string Get() const;

 private:
  mutable std::mutex mutex_;
  char16_t path_[kMaxPath] = {};
};

// State shared by the window (or another front end) and the operations, each value read and written
// whole.
struct OperationState {
  std::atomic<std::int32_t> stopRequest{0};
  std::atomic<std::int32_t> bootLoader{0};
  std::atomic<std::uint32_t> partitionTag{0};
  SharedFilePath filePath;
};

// One item of the port list as the front end showed it: the port name and its number as the tag.
struct PortItem {
  std::u16string name;
  std::uintptr_t tag = 0;
};

// What an operation reads of the front end's controls, copied when it starts.
struct OperationSnapshot {
  std::vector<PortItem> ports;
  int selectedPort = -1;                 // index into ports; -1 when none is selected
  std::optional<std::u16string> baudrate;  // the text of the optional Baudrate control
};

struct OperationContext {
  TESK_DEVICE_HANDLE device = nullptr;
  OperationState* state = nullptr;
  OperationSnapshot snapshot;
};

// How an operation ended, for front ends that report it (the command line's exit status).
enum class OperationOutcome {
  kSucceeded,
  kFailed,          // the conversation with the device failed (a log line says how)
  kNoPort,          // message 10403
  kPortOpenFailed,  // message 10404
  kInputError,      // message 10410 or 10411: unusable file, no partition
  kStopped,         // the stop request ended a transfer before the image was sent whole
  kNothingRun,      // an operation type outside the table
};

// The worker's body: disables DetectDevice and StartDownloadButton, runs the operation of that
// type, enables both again whatever happened.
OperationOutcome RunOperationFrame(std::uint64_t type, OperationContext& context,
                                   IOperationEvents& events);

// Runs the operation of that type without the frame's button events.
OperationOutcome RunOperation(OperationType type, OperationContext& context,
                              IOperationEvents& events);

// The operations' default baud rates.
inline constexpr int kCommandBaudRate = 256000;  // types 0 and 1
inline constexpr int kLoaderBaudRate = 9600;     // types 2 and 3

// A decimal integer the way the Baudrate text and port names are read: leading white space, an
// optional sign, digits up to the first other character; 0 when there are none. Clamped to the
// 32-bit range.
std::int32_t ParseDecimalPrefix(std::u16string_view text);

// The port number of a port name: the decimal number after its first three characters ("COM12" ->
// 12); 0 for a name shorter than three characters.
std::int32_t PortNumberFromName(std::u16string_view name);

// The common first steps, split so that an operation can put its file read in between.
// CheckPortList: false (and note 10403 shown) when the port list is empty.
bool CheckPortList(const OperationContext& context, IOperationEvents& events);
// The baud rate (Baudrate text or the default) and the selected port's number.
struct PortChoice {
  std::int32_t port = 0;
  std::int32_t baud = 0;
};
PortChoice ChoosePort(const OperationContext& context, int defaultBaud);
// Opens the port; false (and note 10404 shown) when it does not open.
bool OpenChosenPort(const OperationContext& context, const PortChoice& choice,
                    IOperationEvents& events);

// How the two loader downloads show that the transfer of an image of size bytes begins: the
// "Downloading" line, size, 0 % progress, the downloading label, and both buttons off.
void ReportTransferStart(int size, IOperationEvents& events);

}  // namespace vid
