// One operation against the virtual device's own personalities over an in-memory line: the same
// device logic as over a pseudo-terminal, but in this thread and on the line's clock, so a case
// that waits out the mandated time-outs costs no wall time and runs the same way every time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "device/operation.h"
#include "device/operations.h"
#include "platform/radar_device.h"
#include "platform/radar_device_link.h"
#include "platform/ui_language.h"
#include "rig_events.h"
#include "sim/outgoing_faults.h"
#include "sim/personality.h"
#include "transport/memory_link.h"

namespace vid::test {

// Runs a personality on the far end of a memory line, as the virtual device's core does on a pty:
// whole messages out with the channel faults the virtual device plans for them (outgoing_faults.h),
// reading stalled after a reply (the tool's end holds no line buffer: a write towards a stalled
// device waits), the expected baud rate, and hand-overs between personalities. The port never goes
// away here, and a hang-up does not apply.
class PersonalityPeer final : public LinkPeer, public sim::Host {
 public:
  explicit PersonalityPeer(sim::DeviceOptions options) : options_(std::move(options)) {}

  void Start(MemoryLink& self) {
    self_ = &self;
    personality_ = sim::MakePersonality(options_.personality, options_);
    stats_.runningMode = options_.runningMode;
    stats_.personality = personality_->name();
    personality_->OnStart(self.Now(), *this);
    TakeOverIfAsked();
  }

  // LinkPeer
  void OnOpen(MemoryLink& /*self*/, std::uint32_t baud) override {
    baud_ = baud;
    stats_.baud = baud;
  }
  void OnBytes(MemoryLink& self) override {
    std::vector<std::uint8_t> bytes(self.pending());
    const int n = self.ReadSome(bytes.data(), static_cast<int>(bytes.size()), 0);
    bytes.resize(static_cast<std::size_t>(n));
    stats_.bytesIn += bytes.size();
    const std::uint32_t expected = personality_->ExpectedBaud();
    if (expected != 0 && baud_ != expected) {
      stats_.bytesRefused += bytes.size();
      return;
    }
    personality_->OnBytes(bytes, self.Now(), *this);
    TakeOverIfAsked();
    SendDue();
  }
  std::optional<ILink::Clock::time_point> NextWake() const override {
    std::optional<ILink::Clock::time_point> wake = personality_->NextTimer();
    if (!chores_.empty() && (!wake || chores_.front().first < *wake)) wake = chores_.front().first;
    if (!departures_.empty() && (!wake || departures_.front().due < *wake)) {
      wake = departures_.front().due;
    }
    return wake;
  }
  void OnWake(MemoryLink& self) override {
    const auto now = self.Now();
    while (!chores_.empty() && chores_.front().first <= now) {
      const std::function<void()> chore = std::move(chores_.front().second);
      chores_.erase(chores_.begin());
      chore();
    }
    if (const auto timer = personality_->NextTimer(); timer && *timer <= now) {
      personality_->OnTimer(now, *this);
      TakeOverIfAsked();
    }
    SendDue();
  }

  // Host
  const sim::DeviceOptions& options() const override { return options_; }
  void Send(std::span<const std::uint8_t> message) override {
    // The faults as the virtual device plans them.
    sim::OutgoingPlan plan = sim::PlanOutgoing(message, ++messagesOut_, options_.faults,
                                               std::chrono::microseconds(options_.turnaroundUs));
    if (plan.dropped) {
      stats_.repliesDropped++;
      return;
    }
    auto release = self_->Now();
    for (sim::OutgoingPiece& piece : plan.pieces) {
      release += piece.wait;
      departures_.push_back({std::move(piece.bytes), release, piece.endsMessage,
                             piece.endsMessage ? plan.stallAfter : std::nullopt});
    }
  }
  bool LoseIncoming() override { return false; }
  sim::StatsEdit EditStats() override { return sim::StatsEdit(mutex_, changed_, stats_); }
  void SwitchTo(std::unique_ptr<sim::Personality> next) override { next_ = std::move(next); }
  void Restarting(sim::Restart /*why*/) override { stats_.resets++; }
  void Log(std::string_view line) override { log_.emplace_back(line); }

  const sim::DeviceStats& stats() const { return stats_; }
  const std::vector<std::string>& log() const { return log_; }
  // Runs chore once the line's clock reaches t, as the user's hand would (a stop request).
  void At(ILink::Clock::time_point t, std::function<void()> chore) {
    chores_.emplace_back(t, std::move(chore));
    std::sort(chores_.begin(), chores_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }

 private:
  struct Departure {
    std::vector<std::uint8_t> bytes;
    ILink::Clock::time_point due;
    bool endsMessage = true;
    std::optional<std::chrono::milliseconds> stallAfter;  // then the device reads nothing so long
  };

  void TakeOverIfAsked() {
    while (next_) {
      personality_ = std::move(next_);
      stats_.personality = personality_->name();
      stats_.personalitySwitches++;
      personality_->OnStart(self_->Now(), *this);
    }
  }
  // Messages leave in order, each once its time has come.
  void SendDue() {
    while (!departures_.empty() && departures_.front().due <= self_->Now()) {
      const Departure d = std::move(departures_.front());
      departures_.pop_front();
      if (self_->Write(d.bytes.data(), static_cast<int>(d.bytes.size()), 0) > 0) {
        if (d.endsMessage) stats_.repliesSent++;
        stats_.bytesOut += d.bytes.size();
      }
      if (d.stallAfter) self_->TakeNothingUntil(self_->Now() + *d.stallAfter);
    }
  }

  sim::DeviceOptions options_;
  MemoryLink* self_ = nullptr;
  std::unique_ptr<sim::Personality> personality_;
  std::unique_ptr<sim::Personality> next_;
  std::deque<Departure> departures_;
  std::vector<std::pair<ILink::Clock::time_point, std::function<void()>>> chores_;
  std::uint32_t baud_ = 0;
  std::uint64_t messagesOut_ = 0;
  std::mutex mutex_;  // StatsEdit locks it; everything here runs in one thread
  std::condition_variable changed_;
  sim::DeviceStats stats_;
  std::vector<std::string> log_;
};

inline constexpr int kMemoryPort = 7;

// The tool's handle over the near end, the personality on the far end, and the operation's state.
class MemoryRig {
 public:
  explicit MemoryRig(sim::DeviceOptions options) : peer_(std::move(options)) {
    SetProcessPreferredUILanguages(kMuiLanguageId, u"0409\0", nullptr);
    folder_ = FreshFolder();
    MemoryLink::Pair pair = MemoryLink::CreatePair("mem/COM7");
    tool_ = pair.near.get();
    device_ = std::move(pair.far);
    device_->OpenAsDevice();
    device_->SetPeer(&peer_);
    peer_.Start(*device_);
    handle_ = CreateRadarDeviceOverLink(std::move(pair.near), [](int n) {
      return n == kMemoryPort ? std::optional<std::string>("mem/COM7") : std::nullopt;
    });
    context_.device = handle_;
    context_.state = &state_;
    context_.snapshot.ports = {{u"COM7", static_cast<std::uintptr_t>(kMemoryPort)}};
    context_.snapshot.selectedPort = 0;
  }
  MemoryRig(const MemoryRig&) = delete;
  MemoryRig& operator=(const MemoryRig&) = delete;
  ~MemoryRig() {
    Tesk_Interface_RadarDevice_Serial_Destroy(handle_);
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  // A new folder of this rig's own under the system's temporary folder (on every OS), or "" when
  // none could be made.
  static std::filesystem::path FreshFolder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path folder = base / ("vid-mem-" + std::to_string(random()));
      if (std::filesystem::create_directory(folder, error)) return folder;
    }
    return {};
  }

  void SetImage(const Bytes& image) {
    const std::filesystem::path path = folder_ / "image.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    state_.filePath.Set(path.u16string());
  }

  // Runs the operation and keeps how long it took on the line's clock.
  OperationOutcome Run(OperationType type) {
    const auto start = device_->Now();
    const OperationOutcome outcome = RunOperation(type, context_, events_);
    lineTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(device_->Now() - start);
    return outcome;
  }
  std::chrono::milliseconds lineTime() const { return lineTime_; }

  const sim::DeviceStats& stats() const { return peer_.stats(); }
  const std::vector<std::string>& deviceLog() const { return peer_.log(); }
  OperationState& state() { return state_; }
  OperationContext& context() { return context_; }
  RigEvents& events() { return events_; }
  MemoryLink& deviceEnd() { return *device_; }
  MemoryLink& toolEnd() { return *tool_; }
  PersonalityPeer& peer() { return peer_; }
  bool PortClosed() const {
    return std::string(Tesk_Interface_RadarDevice_GetPortPath(handle_)).empty();
  }

 private:
  PersonalityPeer peer_;
  std::unique_ptr<MemoryLink> device_;
  MemoryLink* tool_ = nullptr;  // owned by the handle
  std::filesystem::path folder_;
  TESK_DEVICE_HANDLE handle_ = nullptr;
  OperationState state_;
  OperationContext context_;
  RigEvents events_;
  std::chrono::milliseconds lineTime_{0};
};

}  // namespace vid::test
