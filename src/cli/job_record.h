// What one attempt of a download job comes to: its record for the report, its end for the retry
// policy, and the check after the download (--verify) where the protocol lets the device be asked.
#pragma once

#include <string>

#include "cli/report.h"
#include "cli/retry_policy.h"
#include "device/download_job.h"
#include "device/firmware_image.h"

namespace vid::cli {

struct VerifyOutcome {
  bool possible = false;  // the protocol leaves a device that can be asked
  bool passed = false;
  std::string text;  // for the record: "passed: BootLoader, device 0x52414452", or what differed
};

// Whether a protocol's device can be asked after the download: only the command channel answers
// the firmware information query.
bool CanVerify(const ProtocolInfo& protocol);

// The check of the query after a download against the query before it: the same device ID, and a
// running mode the download can have left: the boot loader (nothing restarts the device after the
// last packet) or the application of the partition written (a device that restarted into it).
VerifyOutcome CheckVerifyQuery(const JobResult& download, const JobResult& query);

// Runs the query after a successful download and checks it (CheckVerifyQuery).
VerifyOutcome VerifyDownload(const JobResult& download, const ProtocolInfo& protocol,
                             OperationContext& context, IOperationEvents& events);

// The end of an attempt for the retry policy.
AttemptEnd EndOfJob(const JobResult& job, bool portVanished);

// The record's part a job knows: protocol, baud, what the query saw, the partition, the image,
// reason, bytes sent. requestedBaud: the -b rate, or 0 for the protocol's default; portName: how
// the reason names the port.
ReportRecord RecordOfJob(const JobResult& job, const ProtocolInfo& protocol,
                         const FirmwareImage& image, int requestedBaud, std::string_view portName);

// "0x52414452"
std::string HexId(std::uint32_t value);

}  // namespace vid::cli
