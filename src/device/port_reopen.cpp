#include "device/port_reopen.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vid {
namespace {

constexpr auto kRetryEvery = std::chrono::milliseconds(50);

}  // namespace

int ReopenAfterRestart(TESK_DEVICE_HANDLE device, int port, int baud) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReopenWaitMs);
  for (;;) {
    if (Tesk_Interface_RadarDevice_Serial_OpenByPortNum(device, port, baud, 2, 0, 0, 150) != 0) {
      return 1;
    }
    // Waiting cannot make a refused rate acceptable. Every other failure may be the restart: the
    // port not there yet, there but not yet ours to open (its permissions are set after it
    // appears), or still held by the side that went away.
    if (Tesk_Interface_RadarDevice_GetLastError(device) == TeskDeviceError::kUnsupportedBaud) {
      return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 0;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryEvery,
                                                                               deadline - now));
  }
}

}  // namespace vid
