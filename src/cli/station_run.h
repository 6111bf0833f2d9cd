// vid-arer-cli station: the station (station.h) with the attempt runner (attempt.h), which
// flashes one device with the run's one image, and the signals that stop it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/report.h"
#include "device/firmware_image.h"
#include "device/protocols.h"

namespace vid::cli {

struct StationCommand {
  const ProtocolInfo* protocol = nullptr;
  std::optional<std::uint32_t> baud;  // -b
  std::optional<std::uint32_t> partition;
  std::shared_ptr<const FirmwareImage> image;  // read before the first port is watched
  RecordSink* report = nullptr;
  int once = 0;
  int retries = 0;
  bool verify = false;
  bool json = false;
};

// Runs until Ctrl-C (130) or --once devices (the worst of their exit statuses).
int RunStationCommand(const StationCommand& command);

}  // namespace vid::cli
