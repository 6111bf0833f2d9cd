// The tool's end of a virtual device's line for the device-side tests: a real pseudo-terminal
// opened like a serial port, raw writes, bounded reads, and the device's log lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/command_channel.h"
#include "transport/tty_link.h"
#include "sim/virtual_device.h"

namespace vid::sim {

using Bytes = std::vector<std::uint8_t>;

// Thread-safe collector for DeviceOptions::log.
class LogLines {
 public:
  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  bool Has(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::string All() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The body of a command-channel reply.
struct Answer {
  std::uint16_t status = 0;
  std::uint32_t value = 0;
  bool operator==(const Answer&) const = default;
};

inline void PrintTo(const Answer& answer, std::ostream* os) {
  *os << "{status " << answer.status << ", value " << answer.value << "}";
}

class SimLine : public ::testing::Test {
 protected:
  // (Re)starts the device with a fresh log and opens its line.
  void Start(DeviceOptions options, std::uint32_t baud = 115200) {
    link_.Close();
    if (device_) device_->Stop();
    log_.Clear();
    options.log = log_.Sink();
    device_ = std::make_unique<VirtualDevice>(std::move(options));
    ASSERT_TRUE(device_->Start()) << device_->error();
    ASSERT_EQ(link_.Open(device_->slavePath(), baud), LinkError::kNone);
  }

  void Write(const Bytes& bytes) {
    ASSERT_EQ(link_.Write(bytes.data(), static_cast<int>(bytes.size()), 1000),
              static_cast<int>(bytes.size()));
  }

  // Exactly count bytes, or fewer when the time-out passed.
  Bytes Read(std::size_t count, int timeoutMs = 2000) {
    Bytes got(count);
    const int n = link_.Read(got.data(), static_cast<int>(count), timeoutMs);
    got.resize(static_cast<std::size_t>(std::max(n, 0)));
    return got;
  }

  // Everything that arrives until the line has been quiet for quietMs.
  Bytes Drain(int quietMs = 100) {
    Bytes got;
    std::uint8_t buffer[4096];
    for (;;) {
      const int n = link_.ReadSome(buffer, sizeof buffer, quietMs);
      if (n <= 0) return got;
      got.insert(got.end(), buffer, buffer + n);
    }
  }

  // One command-channel exchange: the reply's (status, value), or nullopt without a reply.
  std::optional<Answer> Command(std::uint16_t code, const Bytes& payload = {}) {
    const Bytes frame = channel::EncodeFrame(channel::FrameKind::kCommand, ++seq_, code, payload);
    Write(frame);
    channel::FrameDecoder decoder;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      std::uint8_t buffer[256];
      const int n = link_.ReadSome(buffer, sizeof buffer, 100);
      if (n > 0) decoder.Feed({buffer, static_cast<std::size_t>(n)});
      while (auto reply = decoder.Next()) {
        if (reply->seq != seq_ || reply->code != code || reply->payload.size() != 6) continue;
        const Bytes& b = reply->payload;
        return Answer{static_cast<std::uint16_t>(b[0] | b[1] << 8),
                      static_cast<std::uint32_t>(b[2] | b[3] << 8 | b[4] << 16 |
                                                 static_cast<std::uint32_t>(b[5]) << 24)};
      }
    }
    return std::nullopt;
  }

  DeviceStats Stats() const { return device_->stats(); }

  LogLines log_;
  std::unique_ptr<VirtualDevice> device_;
  TtyLink link_;
  std::uint8_t seq_ = 0x40;
};

inline void PutLe32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace vid::sim
