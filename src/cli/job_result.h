// What the command line makes of a job's structured result: the members of the --json result line
// and the one-line plain summary.
#pragma once

#include <string>
#include <string_view>

#include "cli/json_line.h"
#include "device/download_job.h"

namespace vid::cli {

// How one port's run ended, as the result line and the summary tell it.
struct RunEnd {
  int exit = 0;
  const JobResult* job = nullptr;          // nullptr when no job ran (no such port, usage error)
  const ProtocolInfo* protocol = nullptr;  // nullptr for the query alone
  std::string step;                        // where it failed, when no job says so
  std::string error;   // what said it failed (a message-table text where there is one)
  std::string reason;  // the likely cause and what to check or do
  std::string verify;  // after --verify: "passed: ..." or what did not match
  int attempt = 1;     // the attempt this result is of (--retries)
};

// The text that said the run failed: the end's own error, else the job's ("" when none).
std::string ResultError(const RunEnd& end);

// How the result line and the report spell a device ID and a partition, one way each: the ID as 8
// hex digits ("0x52414452"), the partition by name ("App0", "App1") or else its tag as 8 hex
// digits, a form --partition takes back.
std::string DeviceIdText(std::uint32_t id);
std::string PartitionText(std::uint32_t tag);

// Adds "ok", "exit" and, where known, "step", "error", "reason", "protocol", "baud",
// "running_mode", "device_id", "partitions", "partition", "image_size", "checksum", "bytes_sent",
// "packets", "elapsed_ms", "verify", "attempt" (the README lists their meaning).
void AddResultMembers(JsonObject& object, const RunEnd& end);

// One line, e.g. "result: ok, 5003 of 5003 bytes in 5 packets, checksum 0x0007a1b2, 1.23 s".
std::string SummaryLine(const RunEnd& end);

}  // namespace vid::cli
