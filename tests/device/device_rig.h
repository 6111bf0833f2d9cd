// One operation against one in-process virtual device over a real pseudo-terminal: the device, the
// tool's handle on it, the shared state, the recorded events, the device's own log, and a private
// folder for image files. A rig serves one run, so cases stay independent and run in parallel.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/operation.h"
#include "device/operations.h"
#include "platform/radar_device.h"
#include "transport/port_list.h"
#include "platform/text.h"
#include "platform/ui_language.h"
#include "rig_events.h"
#include "sim/virtual_device.h"

namespace vid::test {

class DeviceRig {
 public:
  explicit DeviceRig(sim::DeviceOptions options) {
    SetProcessPreferredUILanguages(kMuiLanguageId, u"0409\0", nullptr);
    char name[] = "/tmp/vid-ops-XXXXXX";
    if (mkdtemp(name) != nullptr) folder_ = name;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      deviceLog_.emplace_back(line);
    };
    device_ = std::make_unique<sim::VirtualDevice>(std::move(options));
    started_ = device_->Start();
    if (started_) port_ = RegisterSerialPortAlias(device_->slavePath());
    handle_ = Tesk_Interface_RadarDevice_Serial_Create();
    context_.device = handle_;
    context_.state = &state_;
    context_.snapshot.ports = {
        {u"COM" + Widen(std::to_string(port_)), static_cast<std::uintptr_t>(port_)}};
    context_.snapshot.selectedPort = 0;
  }
  DeviceRig(const DeviceRig&) = delete;
  DeviceRig& operator=(const DeviceRig&) = delete;
  ~DeviceRig() {
    Tesk_Interface_RadarDevice_Serial_Destroy(handle_);
    device_->Stop();
    if (port_ != 0) UnregisterSerialPortAlias(port_);
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  // False (with the reason) when the system gave no pseudo-terminal.
  ::testing::AssertionResult Ready() const {
    if (started_ && port_ != 0 && !folder_.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no virtual device: " << device_->error();
  }

  // Writes the image file and makes it the firmware path.
  void SetImage(const Bytes& image) {
    const std::string path = folder_ + "/image.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    state_.filePath.Set(Widen(path));
  }
  void SetMissingImage() { state_.filePath.Set(Widen(folder_ + "/absent.bin")); }

  OperationOutcome Run(OperationType type) { return RunOperation(type, context_, events_); }

  // The device counts a frame before it answers it, and a frame the tool does not wait for may
  // still be on its way: wait for the count rather than read it once.
  bool WaitForFrames(std::uint16_t code, std::uint64_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(3)) const {
    return device_->WaitFor(
        [&](const sim::DeviceStats& s) {
          const auto it = s.framesByCode.find(code);
          return (it == s.framesByCode.end() ? 0 : it->second) >= count;
        },
        timeout);
  }
  std::uint64_t Frames(std::uint16_t code) const {
    const sim::DeviceStats s = device_->stats();
    const auto it = s.framesByCode.find(code);
    return it == s.framesByCode.end() ? 0 : it->second;
  }
  sim::DeviceStats Stats() const { return device_->stats(); }
  sim::VirtualDevice& device() { return *device_; }

  bool PortClosed() const {
    return std::string(Tesk_Interface_RadarDevice_GetPortPath(handle_)).empty();
  }

  std::vector<std::string> DeviceLog() const {
    std::lock_guard lock(logMutex_);
    return deviceLog_;
  }

  OperationState& state() { return state_; }
  OperationContext& context() { return context_; }
  RigEvents& events() { return events_; }

  // Sets the stop request once the progress reaches value.
  void StopAtProgress(int value) {
    events_.onProgress = [this, value](int at) {
      if (at >= value) state_.stopRequest = 1;
    };
  }

 private:
  std::string folder_;
  std::unique_ptr<sim::VirtualDevice> device_;
  bool started_ = false;
  int port_ = 0;
  TESK_DEVICE_HANDLE handle_ = nullptr;
  OperationState state_;
  OperationContext context_;
  RigEvents events_;
  mutable std::mutex logMutex_;
  std::vector<std::string> deviceLog_;
};

}  // namespace vid::test
