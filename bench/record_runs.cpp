// The record stores' rates, through the same sink the station uses.
#include "bench/record_runs.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "cli/record_store.h"

namespace vid::bench {
namespace {

using Clock = std::chrono::steady_clock;

cli::ReportRecord Sample(int i) {
  cli::ReportRecord r;
  r.started = std::chrono::system_clock::now();
  r.host = "bench";
  r.port = "COM" + std::to_string(i % 64);
  r.protocol = "command";
  r.baud = 921600;
  r.deviceId = "0x52414452";
  r.image = "fw.bin";
  r.imageSize = 524288;
  r.imageSha256 = std::string(64, 'e');
  r.outcome = "ok";
  r.bytesSent = 524288;
  r.durationSeconds = 5.976;
  return r;
}

// Seconds for count appends; -1 when one failed.
double TimeAppends(cli::RecordSink& sink, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::string error;
    if (!sink.Append(Sample(i), &error)) {
      std::fprintf(stderr, "record %d not kept: %s\n", i, error.c_str());
      return -1;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int RunRecordRates(const std::string& target, int count) {
  char folder[] = "/tmp/vid-bench-records-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  setenv("XDG_STATE_HOME", folder, 1);
  int status = 0;
  {
    std::string error;
    auto sink = cli::OpenDatabaseSink(target, "bench", {}, &error);
    if (sink == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      status = 1;
    } else {
      const double seconds = TimeAppends(*sink, count);
      if (seconds < 0 || !sink->Status().empty()) status = 1;
      std::printf("%-60s %8.0f records/s (%d in %.3f s)\n", cli::MaskedTarget(target).c_str(),
                  count / seconds, count, seconds);
    }
  }
  {
    // Nothing listens on port 1: every record goes to the spool, which is what a station pays.
    std::string error;
    auto sink = cli::OpenDatabaseSink("postgresql://bench@127.0.0.1:1/none", "bench",
                                      [](const std::string&) {}, &error);
    if (sink == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      status = 1;
    } else {
      const double seconds = TimeAppends(*sink, count);
      std::printf("%-60s %8.3f ms per record (%d spooled in %.3f s)\n", "database away (spool)",
                  1000 * seconds / count, count, seconds);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}

}  // namespace vid::bench
