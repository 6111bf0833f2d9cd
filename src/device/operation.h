// The operation frame: operation types, what an operation may read (a context taken when it
// starts), the window-update events through which it shows everything, and the worker's body.
// Operations never touch a widget or print; front ends implement IOperationEvents.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/radar_device.h"
#include "platform/text.h"

namespace vid {

class FirmwareImage;  // device/firmware_image.h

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
// The skin name of a control; "" for a value outside Control. A Control without its case here
// fails to compile, so every value from 0 up has a name and kControlNameCount counts them all.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
#endif
constexpr const char* ControlName(Control control) {
  switch (control) {
    case Control::kDetectDevice: return "DetectDevice";
    case Control::kStartDownloadButton: return "StartDownloadButton";
    case Control::kRunningMode: return "RunningMode";
    case Control::kDeviceId: return "DeviceId";
    case Control::kDownloadingInfoLable: return "DownloadingInfoLable";
    case Control::kFileSize: return "FileSize";
    case Control::kFileVerifyNum: return "FileVerifyNum";
    case Control::kDownloadProgressText: return "DownloadProgressText";
  }
  return "";
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
// How many controls have a name: Control's values run from 0 to this one less, so a front end's
// table indexed by Control is sized by it.
inline constexpr std::size_t kControlNameCount = [] {
  std::size_t count = 0;
  while (*ControlName(static_cast<Control>(count)) != '\0') ++count;
  return count;
}();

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

// The step an operation has begun last: where it was when it ended.
enum class OperationStep {
  kNone,
  kPortList,     // the port list is empty
  kOpenPort,     // the port does not open
  kPartition,    // no partition to download to
  kReadFile,     // the image file
  kRunningMode,  // query: which firmware runs
  kDeviceId,     // query: the device ID
  kPartitions,   // query: the partitions offered
  kReset,        // command download: the reset into the boot loader and its running mode
  kImageInfo,    // command download: the image information (partition, size, checksum)
  kLoaderStart,  // pull: the loader's start request and its acceptance
  kFileInfo,     // push: the file information packet and its answer
  kTransfer,     // the packets, or the loader's requests
};
// Its name in machine-readable output ("" for kNone): "port-list", "open-port", "partition",
// "read-file", "running-mode", "device-id", "partitions", "reset", "image-info", "loader-start",
// "file-info", "transfer".
const char* StepName(OperationStep step);

// What an operation learned, beside its events. Written by the operation on the worker, read by
// the front end once the operation has ended; RunDownloadJob starts it afresh, a bare operation
// adds to it. Unset values were never learned.
struct OperationReport {
  std::int32_t port = 0;  // the port number opened
  std::int32_t baud = 0;  // the rate the last step ran at
  OperationStep step = OperationStep::kNone;
  int stepTimeoutMs = 0;  // how long that step waits for the device at most (0: it waits for none)
  std::optional<std::uint32_t> runningMode;  // 1 boot loader, 2 App0, 4 App1
  std::optional<std::uint32_t> deviceId;
  std::optional<std::uint32_t> partitionMask;  // bit n: the partition of tag 1 << n is offered
  std::optional<std::uint32_t> imageSize;
  std::optional<std::uint32_t> checksum;  // byte sum with the 0xFF padding to whole words
  std::uint64_t bytesSent = 0;            // image bytes the device took (or asked for)
  std::uint32_t packets = 0;              // packets accepted (or requests served)
  // pull: the device reported success before it had asked for every byte that needs writing.
  bool endedEarly = false;

  void Begin(OperationStep next, int timeoutMs = 0) {
    step = next;
    stepTimeoutMs = timeoutMs;
  }
};

struct OperationContext {
  TESK_DEVICE_HANDLE device = nullptr;
  OperationState* state = nullptr;
  OperationSnapshot snapshot;
  OperationReport report;
  // Read once per run and shared by every port; when null, the operation reads the file itself.
  std::shared_ptr<const FirmwareImage> image;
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
bool CheckPortList(OperationContext& context, IOperationEvents& events);
// The baud rate (Baudrate text or the default) and the selected port's number.
struct PortChoice {
  std::int32_t port = 0;
  std::int32_t baud = 0;
};
PortChoice ChoosePort(const OperationContext& context, int defaultBaud);
// Opens the port (and records port and baud in the report); false (and note 10404 shown) when it
// does not open.
bool OpenChosenPort(OperationContext& context, const PortChoice& choice, IOperationEvents& events);

// How the two loader downloads show that the transfer of an image of size bytes begins: the
// "Downloading" line, size, 0 % progress, the downloading label, and both buttons off.
void ReportTransferStart(int size, IOperationEvents& events);

}  // namespace vid
