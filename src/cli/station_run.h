// vid-arer-cli station: the station (station.h) with the attempt runner (attempt.h), which
// flashes one device with the run's one image, and the signals that stop it.
#pragma once

#include <optional>
#include <string>

#include "cli/attempt.h"
#include "cli/report.h"
#include "cli/station_http.h"

namespace vid::cli {

struct StationCommand {
  AttemptPlan plan;  // its image read before the first port is watched
  RecordSink* report = nullptr;
  NoticeRelay* notices = nullptr;  // the report's notices: shown above the table while it runs
  int once = 0;
  bool json = false;
  std::string stationName;          // as the live view names the station
  std::optional<HttpAddress> http;  // the live view's address, if one is served
  std::string httpToken;            // empty: none asked for
};

// Runs until Ctrl-C (130) or --once devices (the worst of their exit statuses).
int RunStationCommand(const StationCommand& command);

}  // namespace vid::cli
