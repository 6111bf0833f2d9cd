// The device-requested loader that command 102 starts: at 9600 baud it waits for the tool's start
// request, accepts it, takes the tool's rate frame, then asks for the image chunk by chunk in AA 55
// frames, ends with a status, and once the tool has answered that, returns to the application.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/pull_wire.h"
#include "sim/loader_wire.h"
#include "sim/personality.h"

namespace vid::sim {

// End statuses of transfers the device finds wrong itself.
inline constexpr std::uint8_t kPullStatusBadAnswer = 0xE1;  // wrong offset or count, bytes missing
inline constexpr std::uint8_t kPullStatusEmptyImage = 0xE2;

class PullLoader : public Personality {
 public:
  const char* name() const override { return PersonalityName(PersonalityKind::kPullLoader); }
  void OnStart(TimePoint now, Host& host) override;
  void OnBytes(std::span<const std::uint8_t> bytes, TimePoint now, Host& host) override;
  void OnTimer(TimePoint now, Host& host) override;
  std::optional<TimePoint> NextTimer() const override;
  std::uint32_t ExpectedBaud() const override { return pull::kBaud; }

 private:
  enum class Stage { kWaitStart, kWaitRate, kTransfer, kWaitEndAnswer, kDone };
  struct Request {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };

  void Handle(const std::vector<std::uint8_t>& content, Host& host);
  void DataAnswer(const std::vector<std::uint8_t>& content, Host& host);
  // Sends the extra frames due before the next request, then the request, or the end status.
  void RequestNext(Host& host);
  void Finish(std::uint8_t status, Host& host);
  void PlanPastEnd(const DeviceOptions& options);
  void BackToApplication(Host& host);
  void AskAgain(Host& host);
  void SendFrame(std::uint8_t code, std::span<const std::uint8_t> payload, Host& host);

  PullFrameSplitter splitter_;
  Stage stage_ = Stage::kWaitStart;
  std::uint32_t chunk_ = 1;
  bool sizeKnown_ = false;  // false: asks in sequence until an empty answer marks the end
  std::uint32_t size_ = 0;
  std::vector<std::uint8_t> image_;
  std::deque<Request> plan_;
  std::optional<Request> inFlight_;
  std::uint8_t awaiting_ = 0;  // the code of the answer the device waits for
  std::vector<bool> extraSent_;
  std::uint64_t requestsSent_ = 0;
  std::uint64_t framesSent_ = 0;
  std::uint64_t received_ = 0;  // image bytes the tool has sent
  std::uint8_t endStatus_ = 0;
  std::optional<TimePoint> idleUntil_;
  std::optional<TimePoint> resendAt_;  // DeviceOptions::pullResendAfterMs, while an answer is cut
};

}  // namespace vid::sim
