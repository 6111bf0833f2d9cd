// vid-arer-cli station: the station (station.h) with the attempt runner (attempt.h), which
// flashes one device with the run's one image, and the signals that stop it.
#pragma once

#include "cli/attempt.h"
#include "cli/report.h"

namespace vid::cli {

struct StationCommand {
  AttemptPlan plan;  // its image read before the first port is watched
  RecordSink* report = nullptr;
  NoticeRelay* notices = nullptr;  // the report's notices: shown above the table while it runs
  int once = 0;
  bool json = false;
};

// Runs until Ctrl-C (130) or --once devices (the worst of their exit statuses).
int RunStationCommand(const StationCommand& command);

}  // namespace vid::cli
