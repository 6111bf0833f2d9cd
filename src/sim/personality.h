// The seam between the virtual device's core (pseudo-terminal, pacing, faults, hang-up, baud rate)
// and the programs it can run on the line. A personality sees received bytes and time, and answers
// through its Host; it never touches a descriptor and is driven only from the serving thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_options.h"

namespace vid::sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Counters and the device state that outlives a personality, as the serving thread last wrote them.
struct DeviceStats {
  std::map<std::uint16_t, std::uint64_t> framesByCode;  // command frames received, repeats included
  std::uint64_t duplicates = 0;      // repeated frames answered from memory without acting again
  std::uint64_t ignoredByFault = 0;  // received messages lost by kIgnoreCommand
  std::uint64_t repliesSent = 0;     // messages written whole
  std::uint64_t repliesDropped = 0;  // messages a fault kept back
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t bytesRefused = 0;  // received while the baud rate differed from the expected one
  std::uint32_t baud = 0;          // the rate the tool last set, as read from the master
  std::uint64_t resets = 0;        // software resets begun
  std::uint32_t runningMode = 0;
  bool inCommandMode = false;
  std::string personality;  // name of the personality serving the line
  std::uint64_t personalitySwitches = 0;
  bool hungUp = false;  // the device closed its side (kHangUp)
  std::uint64_t portLosses = 0;  // times its port went away (DeviceOptions::portLoss)
  bool portGone = false;         // no port now: no slave path, no link

  // Images the loaders received whole and checked (image_store.h), and the transfer under way.
  std::uint64_t imagesStored = 0;
  std::vector<std::uint8_t> storedImage;     // the last one stored
  std::uint32_t storedPartition = 0;         // its partition tag from 98; 0 from the other loaders
  std::uint32_t storedChecksum = 0;          // its byte sum, padded with 0xFF to whole words
  std::optional<bool> storedEqualsExpected;  // against DeviceOptions::expectedImage, when given
  std::uint64_t imageBytesReceived = 0;      // of the image under way (padding not counted)
  std::uint64_t loaderRefusals = 0;  // packets refused, answers found wrong, transfers failed
  std::uint64_t loaderRequests = 0;  // data requests the device-requested loader sent
  std::uint64_t loaderPackets = 0;   // packets the tool-pushed loader received
  // The end: the byte of the last end packet (push), or the status the tool answered (pull).
  std::optional<std::uint8_t> lastEnd;
};

// Locked access to the stats; waiters on the device are woken when it goes away.
class StatsEdit {
 public:
  StatsEdit(std::mutex& mutex, std::condition_variable& changed, DeviceStats& stats)
      : lock_(mutex), changed_(changed), stats_(stats) {}
  StatsEdit(const StatsEdit&) = delete;
  StatsEdit& operator=(const StatsEdit&) = delete;
  ~StatsEdit() {
    lock_.unlock();
    changed_.notify_all();
  }
  DeviceStats* operator->() { return &stats_; }
  DeviceStats& operator*() { return stats_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::condition_variable& changed_;
  DeviceStats& stats_;
};

class Personality;

// Why the device restarts, for the core to decide whether its port goes away meanwhile.
enum class Restart { kSoftwareReset, kPullLoader };

class Host {
 public:
  virtual const DeviceOptions& options() const = 0;
  // Queues one whole message to go out after the turnaround. The channel faults act on it here.
  virtual void Send(std::span<const std::uint8_t> message) = 0;
  // To be asked once for every message received: true when a fault says it was lost on the line.
  virtual bool LoseIncoming() = 0;
  virtual StatsEdit EditStats() = 0;
  // The next personality takes the line once the current call returns.
  virtual void SwitchTo(std::unique_ptr<Personality> next) = 0;
  // The device restarts now. Once the current call returns, the core takes the port away when
  // DeviceOptions::portLoss says so for this restart; the personality runs on regardless.
  virtual void Restarting(Restart why) = 0;
  virtual void Log(std::string_view line) = 0;

 protected:
  ~Host() = default;
};

class Personality {
 public:
  virtual ~Personality() = default;
  virtual const char* name() const = 0;
  // Called once when the personality takes the line.
  virtual void OnStart(TimePoint /*now*/, Host& /*host*/) {}
  // Received bytes, in order, at the time the last of them arrived (paced: its wire time).
  virtual void OnBytes(std::span<const std::uint8_t> bytes, TimePoint now, Host& host) = 0;
  // Called once NextTimer() has passed; NextTimer() must then move on (or end).
  virtual void OnTimer(TimePoint /*now*/, Host& /*host*/) {}
  virtual std::optional<TimePoint> NextTimer() const { return std::nullopt; }
  // The baud rate it listens at; bytes arriving at another rate are lost. 0: any.
  virtual std::uint32_t ExpectedBaud() const { return 0; }
};

// The personality of each kind, for the device's start and for hand-overs.
std::unique_ptr<Personality> MakePersonality(PersonalityKind kind, const DeviceOptions& options);

}  // namespace vid::sim
