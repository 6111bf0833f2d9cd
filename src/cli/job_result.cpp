// The result line's members and the plain summary, from a job's result.
#include "cli/job_result.h"

#include <cstdio>

#include "cli/cli_events.h"

namespace vid::cli {
namespace {

// digits is the least width, padded with zeros: 0x1a2b gives "0x00001a2b" with 8, and "0x1a2b"
// with 0.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

// Each set bit is one partition, its tag being the bit's own value: mask 0x5 lists tags 1 and 4,
// and mask 0 gives "[]".
std::string PartitionsJson(std::uint32_t mask) {
  std::string out = "[";
  for (int bit = 0; bit < 32; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    const std::uint32_t tag = 1u << bit;
    if (out.size() > 1) out += ',';
    // The widening picks one overload of Add: a bare uint32_t converts equally well to several of
    // them, and the call would not compile.
    out += JsonObject()
               .Add("name", *PartitionLabel(tag) != '\0' ? PartitionLabel(tag) : "Unknown")
               .Add("tag", std::uint64_t{tag})
               .Text();
  }
  return out + "]";
}

// The run's own step goes before the job's, the same order ResultError keeps for the error text.
std::string Step(const RunEnd& end) {
  if (!end.step.empty()) return end.step;
  return end.job != nullptr ? StepName(end.job->report.step) : "";
}

}  // namespace

std::string DeviceIdText(std::uint32_t id) {
  return Hex(id, 8);
}

// An empty label means the tag has no name, and the hex form stands in for it.
std::string PartitionText(std::uint32_t tag) {
  const char* name = PartitionLabel(tag);
  return *name != '\0' ? std::string(name) : Hex(tag, 8);
}

std::string ResultError(const RunEnd& end) {
  if (!end.error.empty()) return end.error;
  return end.job != nullptr ? PlainText(end.job->error) : "";
}

// The calls below fix the order of the members. A value that is not known is left out, not written
// as null or 0.
void AddResultMembers(JsonObject& object, const RunEnd& end) {
  object.Add("ok", end.exit == 0).Add("exit", end.exit);
  // A run that ended with 0 shows none of these three, even if end carries such text.
  if (end.exit != 0) {
    if (const std::string step = Step(end); !step.empty()) object.Add("step", step);
    if (const std::string error = ResultError(end); !error.empty()) object.Add("error", error);
    if (!end.reason.empty()) object.Add("reason", end.reason);
  }
  if (end.protocol != nullptr) object.Add("protocol", end.protocol->name);
  // Without a job the object ends here, so verify and attempt are missing too, although
  // SummaryLine still prints them.
  if (end.job == nullptr) return;
  const OperationReport& report = end.job->report;
  if (report.baud > 0) object.Add("baud", report.baud);
  if (report.runningMode) object.Add("running_mode", RunningModeLabel(*report.runningMode));
  if (report.deviceId) object.Add("device_id", DeviceIdText(*report.deviceId));
  if (report.partitionMask) object.AddJson("partitions", PartitionsJson(*report.partitionMask));
  if (end.job->partitionTag && *end.job->partitionTag != 0) {
    object.Add("partition", PartitionText(*end.job->partitionTag));
  }
  if (report.imageSize) object.Add("image_size", std::uint64_t{*report.imageSize});
  if (report.checksum) object.Add("checksum", std::uint64_t{*report.checksum});
  // The query alone (no protocol) sends no image, so its zero counts are kept out.
  if (end.protocol != nullptr) {
    object.Add("bytes_sent", std::uint64_t{report.bytesSent});
    object.Add("packets", std::uint64_t{report.packets});
  }
  object.Add("elapsed_ms", static_cast<std::int64_t>(end.job->elapsed.count()));
  if (!end.verify.empty()) object.Add("verify", end.verify);
  if (end.attempt > 1) object.Add("attempt", end.attempt);
}

// Built from left to right: the verdict, what the device said, the bytes sent, the time, then
// attempt and verify.
std::string SummaryLine(const RunEnd& end) {
  std::string line = "result: ";
  if (end.exit == 0) {
    line += "ok";
  } else if (end.exit == 130) {
    // An interrupted run names no step, even where the job recorded one.
    line += "interrupted";
  } else {
    line += "failed";
    if (const std::string step = Step(end); !step.empty()) line += " at " + step;
  }
  if (end.job != nullptr) {
    const OperationReport& report = end.job->report;
    if (report.runningMode) line += std::string(", ") + RunningModeLabel(*report.runningMode);
    // Width 0 prints the ID without leading zeros, unlike the padded device_id of the JSON line.
    if (report.deviceId) line += ", device ID " + Hex(*report.deviceId, 0);
    // Listed for the query alone; a download tells its bytes and packets instead.
    if (end.protocol == nullptr && report.partitionMask) {
      std::string names;
      for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t tag = 1u << bit;
        if ((*report.partitionMask & tag) == 0) continue;
        const char* name = PartitionLabel(tag);
        // The first name follows "partitions" after a blank, later ones after a comma: "partitions
        // App0 (tag 1), App1 (tag 2)". A mask of 0 leaves names empty and prints "none".
        names += std::string(names.empty() ? " " : ", ") + (*name != '\0' ? name : "Unknown") +
                 " (tag " + std::to_string(tag) + ")";
      }
      line += ", partitions" + (names.empty() ? std::string(" none") : names);
    }
    if (end.protocol != nullptr && report.imageSize) {
      line += ", " + std::to_string(report.bytesSent) + " of " + std::to_string(*report.imageSize) +
              " bytes in " + std::to_string(report.packets) + " packets";
      if (report.checksum) line += ", checksum " + Hex(*report.checksum, 8);
    }
    char seconds[32];
    // Milliseconds to seconds; the division by a double keeps the fraction, so 1234 prints as
    // "1.23 s".
    std::snprintf(seconds, sizeof seconds, ", %.2f s", end.job->elapsed.count() / 1000.0);
    line += seconds;
  }
  if (end.attempt > 1) line += ", attempt " + std::to_string(end.attempt);
  if (!end.verify.empty()) line += "; verify " + end.verify;
  return line;
}

}  // namespace vid::cli
