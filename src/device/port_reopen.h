// Opening the port again after the device restarted (software reset 100, loader command 102).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/radar_device.h"

namespace vid {

// A device behind a USB serial adapter takes its port with it when it restarts: the port vanishes
// and comes back under the same number once the device has enumerated again, which takes a USB
// device from a fraction of a second to a few seconds. So a port that does not open is tried again
// until this much time has passed since the first try; only then does the reopen count as failed.
// Five seconds is well beyond a boot loader's enumeration, short enough that a device that never
// comes back is reported while the user still waits for it.
inline constexpr int kReopenWaitMs = 5000;

// Opens port, as the operations open it (baud, 2, 0, 0, 150), trying again every few tens of
// milliseconds for at most kReopenWaitMs while it does not open. Non-zero once it is open; 0 when
// it is still not open at the end, at once for a baud rate the port refuses, and as soon as *stop
// (when given) is non-zero.
int ReopenAfterRestart(TESK_DEVICE_HANDLE device, int port, int baud,
                       const std::atomic<std::int32_t>* stop = nullptr);

}  // namespace vid
