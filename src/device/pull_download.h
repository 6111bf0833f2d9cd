// The device-requested download's pieces that tests and benchmarks reach directly.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "device/operation.h"

namespace vid {

// Offsets up to this one do not move the progress: the loader asks for them before the image proper.
inline constexpr std::uint32_t kProgressStartOffset = 0x3000;
inline constexpr std::uint32_t kProgressScaleOffset = 0x14000;

// The progress scale: searching from offset 81920 (or the image's last byte, for a shorter image)
// towards the start, the first offset whose byte is not 0xFF. When that search finds only offset 0
// or nothing, the length searched, so the scale is never 0.
std::uint32_t ProgressScale(std::span<const std::uint8_t> image);

// The image bytes a device-requested transfer has sent, as disjoint ranges: the loader asks in an
// order of its own, may ask twice or past the end, and may end the transfer before it asked for
// everything. Only what is left out tells whether that end is a success.
class SentRanges {
 public:
  void Add(std::uint64_t offset, std::uint64_t count);
  std::uint64_t covered() const { return covered_; }
  // The bytes of image outside every range: how many, and whether each of them is 0xFF (erased
  // flash, which needs no writing).
  struct Unsent {
    std::uint64_t count = 0;
    bool allErased = true;
  };
  Unsent Outside(std::span<const std::uint8_t> image) const;

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;  // begin -> end; never overlapping or touching
  std::uint64_t covered_ = 0;
};

// Answers the device's requests until it reports the end, a read fails, or the stop request is
// set. True when the stop request ended the loop, or the device reported status 0 and every byte
// of the image it did not ask for is 0xFF; a status 0 that leaves other bytes unsent is a failure
// (report.endedEarly).
bool ServeDeviceRequests(std::span<const std::uint8_t> image, OperationContext& context,
                         IOperationEvents& events, bool* stopped = nullptr);

}  // namespace vid
