// What the fuzz targets share: an event sink that checks what it is given and keeps nothing, and a
// device played by the fuzzer on the far end of an in-memory line.
//
// The device's script, read from the input: records of
//   byte 0   bit 0: shape the body into a well-formed answer to what the tool wrote last (so that
//            the fuzzer gets past checksums and sequence numbers);
//            bit 1: unprompted, sent without waiting for the tool to write again;
//            bits 2-6: the delay, in 100 ms steps (0 to 3100 ms);
//            bit 7: the line goes away after this record
//   byte 1   body length n
//   n bytes  body
// A prompted record answers the tool's next write: it goes out its delay after that write. An
// unprompted one goes out its delay after the record before. With the script spent the device says
// nothing more, and every wait of the tool runs out on the line's clock, which costs no wall time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "device/operation.h"
#include "device/operations.h"
#include "platform/radar_device_link.h"
#include "platform/text.h"
#include "platform/ui_language.h"
#include "transport/memory_link.h"

namespace vid::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Ends the run the way the sanitizers and libFuzzer notice: a broken promise is a crash.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

class FuzzEvents final : public IOperationEvents {
 public:
  void AppendLog(const std::u16string& text) override { Text(text); }
  void ScrollLogToEnd() override {}
  void SetControlText(Control control, const std::u16string& text) override {
    Check(ControlName(control)[0] != '\0');
    Text(text);
  }
  void SetControlVisible(Control control, bool) override { Check(ControlName(control)[0] != '\0'); }
  void SetControlEnabled(Control control, bool) override { Check(ControlName(control)[0] != '\0'); }
  void SetProgressRange(int max) override {
    Check(max > 0);
    range_ = max;
  }
  // The bar never leaves its range.
  void SetProgressValue(int value) override { Check(value >= 0 && value <= range_); }
  void ShowNoteBox(const std::u16string& text) override { Text(text); }
  void ClearPartitionList() override {}
  void AddPartitionItem(const std::u16string& text, std::uintptr_t) override { Text(text); }
  void SelectFirstPartition() override {}

  std::size_t successes = 0;  // "Download successful! " lines

 private:
  void Text(const std::u16string& text) {
    // Every text is whole: valid UTF-16 (a lone surrogate would mean a cut character).
    Check(Utf16ToUtf8(text).has_value());
    if (text == u"Download successful! \r\n") ++successes;
  }
  int range_ = 0;
};

// Makes a record's body a well-formed answer to the tool's last write.
using Shape = std::function<Bytes(std::span<const std::uint8_t> body,
                                  std::span<const std::uint8_t> lastWrite)>;

class DevicePlayer final : public LinkPeer {
 public:
  DevicePlayer(const std::uint8_t* data, std::size_t size, Shape shape)
      : data_(data), size_(size), shape_(std::move(shape)) {}

  void OnBytes(MemoryLink& self) override {
    lastWrite_.resize(self.pending());
    self.ReadSome(lastWrite_.data(), static_cast<int>(lastWrite_.size()), 0);
    lastWriteAt_ = self.Now();
    ++writes_;
  }
  std::optional<ILink::Clock::time_point> NextWake() const override {
    if (at_ + 2 > size_ || gone_) return std::nullopt;
    const std::uint8_t control = data_[at_];
    const auto delay = std::chrono::milliseconds(100 * ((control >> 2) & 0x1F));
    if ((control & 2) != 0) return lastSentAt_ + delay;
    if (writes_ == writesAnswered_) return std::nullopt;  // waits for the tool to write
    return lastWriteAt_ + delay;
  }
  void OnWake(MemoryLink& self) override {
    const std::uint8_t control = data_[at_];
    const std::size_t n = std::min<std::size_t>(data_[at_ + 1], size_ - at_ - 2);
    const std::span<const std::uint8_t> body(data_ + at_ + 2, n);
    at_ += 2 + n;
    const Bytes out = (control & 1) != 0 ? shape_(body, lastWrite_) : Bytes(body.begin(), body.end());
    if (!out.empty()) self.Write(out.data(), static_cast<int>(out.size()), 0);
    lastSentAt_ = self.Now();
    writesAnswered_ = writes_;
    if ((control & 0x80) != 0) {
      self.Unplug();
      gone_ = true;
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  Shape shape_;
  Bytes lastWrite_;
  ILink::Clock::time_point lastWriteAt_{};
  ILink::Clock::time_point lastSentAt_{};
  std::uint64_t writes_ = 0;          // writes of the tool seen
  std::uint64_t writesAnswered_ = 0;  // of them, the ones a record has gone out after
  bool gone_ = false;
};

// A firmware image on disk for the downloads, written once per process under the system's temporary
// folder (on every OS); its path in UTF-8.
inline const std::string& ImagePath(std::size_t size) {
  static const std::string path = [size] {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    Check(!error);
    std::random_device seed;
    const std::filesystem::path file =
        folder / ("vid-fuzz-image-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(size));
    out.close();
    Check(out.good());
    const std::u8string utf8 = file.u8string();
    return std::string(utf8.begin(), utf8.end());
  }();
  return path;
}

struct PlayedRun {
  OperationOutcome outcome = OperationOutcome::kNothingRun;
  std::size_t successes = 0;
  std::chrono::milliseconds lineTime{0};
};

// Runs one operation of type against the script, with the tool told the boot loader runs (a reset
// would sleep on the wall clock) and the first partition chosen.
inline PlayedRun RunAgainstScript(OperationType type, const std::uint8_t* data, std::size_t size,
                                  Shape shape, std::size_t imageSize = 1500) {
  static const bool english = SetProcessPreferredUILanguages(kMuiLanguageId, u"0409\0", nullptr);
  (void)english;
  DevicePlayer player(data, size, std::move(shape));
  MemoryLink::Pair pair = MemoryLink::CreatePair("mem/COM1");
  std::unique_ptr<MemoryLink> deviceEnd = std::move(pair.far);
  deviceEnd->OpenAsDevice();
  deviceEnd->SetPeer(&player);
  TESK_DEVICE_HANDLE handle = CreateRadarDeviceOverLink(std::move(pair.near), [](int n) {
    return n == 1 ? std::optional<std::string>("mem/COM1") : std::nullopt;
  });
  OperationState state;
  state.bootLoader = 1;
  state.partitionTag = 1;
  state.filePath.Set(Widen(ImagePath(imageSize)));
  OperationContext context;
  context.device = handle;
  context.state = &state;
  context.snapshot.ports = {{u"COM1", 1}};
  context.snapshot.selectedPort = 0;
  FuzzEvents events;
  const auto start = deviceEnd->Now();
  PlayedRun run;
  run.outcome = RunOperationFrame(static_cast<std::uint64_t>(type), context, events);
  run.lineTime = std::chrono::duration_cast<std::chrono::milliseconds>(deviceEnd->Now() - start);
  run.successes = events.successes;
  // A run that reports success says so once, and only as the outcome says.
  Check(run.successes <= 1);
  Check((run.successes == 1) == (type != OperationType::kFirmwareInfoQuery &&
                                 run.outcome == OperationOutcome::kSucceeded));
  // The port is closed whatever happened.
  Check(std::string(Tesk_Interface_RadarDevice_GetPortPath(handle)).empty());
  Tesk_Interface_RadarDevice_Serial_Destroy(handle);
  return run;
}

}  // namespace vid::fuzz
