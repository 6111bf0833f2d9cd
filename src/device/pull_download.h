// The device-requested download's pieces that tests and benchmarks reach directly.
#pragma once

#include <cstdint>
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

// Answers the device's requests until it reports the end, a read fails, or the stop request is
// set. True when the device reported status 0 or the stop request ended the loop.
bool ServeDeviceRequests(std::span<const std::uint8_t> image, OperationContext& context,
                         IOperationEvents& events, bool* stopped = nullptr);

}  // namespace vid
