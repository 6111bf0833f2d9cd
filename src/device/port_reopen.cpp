// Opening the port again after the device restarted, with the stop request heard while it waits.
#include "device/port_reopen.h"

#include "platform/command_wire.h"

namespace vid {
namespace {

constexpr int kRetryEveryMs = 50;

}  // namespace

int ReopenAfterRestart(TESK_DEVICE_HANDLE device, int port, int baud,
                       const std::atomic<std::int32_t>* stop) {
  // Counted in pauses on the handle's clock rather than against the wall clock, so that the same
  // wait runs on an in-memory line without costing real time; each failed open adds only its own
  // few microseconds to the bound.
  for (int waited = 0;; waited += kRetryEveryMs) {
    if (stop != nullptr && stop->load() != 0) return 0;
    if (Tesk_Interface_RadarDevice_Serial_OpenByPortNum(device, port, baud, 2, 0, 0,
                                                        channel::kAnswerMs) != 0) {
      return 1;
    }
    // Waiting cannot make a refused rate acceptable. Every other failure may be the restart: the
    // port not there yet, there but not yet ours to open (its permissions are set after it
    // appears), or still held by the side that went away.
    if (Tesk_Interface_RadarDevice_GetLastError(device) == TeskDeviceError::kUnsupportedBaud) {
      return 0;
    }
    if (waited >= kReopenWaitMs) return 0;
    if (Tesk_Interface_RadarDevice_PauseUnlessStopped(device, kRetryEveryMs, stop) == 0) return 0;
  }
}

}  // namespace vid
