// The command line's event sink: the window-update events of the operations, printed as plain
// lines or as one JSON object per line.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/job_result.h"
#include "cli/json_line.h"
#include "device/operation.h"

namespace vid::cli {

class CliEvents : public IOperationEvents {
 public:
  // port: the label that keeps several ports' output apart ("" with one port). quiet: no event is
  // shown, only what Error, Hint and Result print.
  CliEvents(Console& console, bool json, bool quiet, std::string port);

  void AppendLog(const std::u16string& text) override;
  void ScrollLogToEnd() override;
  void SetControlText(Control control, const std::u16string& text) override;
  void SetControlVisible(Control control, bool on) override;
  void SetControlEnabled(Control control, bool on) override;
  void SetProgressRange(int max) override;
  void SetProgressValue(int value) override;
  void ShowNoteBox(const std::u16string& text) override;
  void ClearPartitionList() override;
  void AddPartitionItem(const std::u16string& text, std::uintptr_t tag) override;
  void SelectFirstPartition() override;

  // A message of the command line itself (not an operation's): stderr, in both output forms.
  void Error(std::string_view text);
  // The likely cause of a failure and what to check: stderr, in both output forms.
  void Hint(std::string_view text);
  // The last object of a --json run; in plain form the summary line on stderr when summary is set.
  void Result(const RunEnd& end, bool summary);
  // Whoever writes this port's --json result line sets it first: Result, or a second stop signal
  // that ends the process before Result came.
  std::atomic<bool>& resultClaim() { return resultClaim_; }
  // The --json result line (with its line end) of a run ended at once by a second stop signal,
  // before the job could say how far it got.
  std::string AbandonedResult(const ProtocolInfo* protocol) const;
  // What the firmware information query showed, as plain lines: the labels the log did not show
  // already, and the partitions.
  std::vector<std::string> Summary() const;
  // What the command-mode download goes by, as plain lines: the firmware the query found and the
  // partition (none when tag is 0: the download then asks for one).
  std::vector<std::string> TargetSummary(std::uint32_t tag) const;
  // Plain form: the lines go to stdout with the port prefix.
  void PrintLines(std::string_view text);

 private:
  JsonObject Event(std::string_view name) const;
  void Emit(const JsonObject& object);
  void FlushPartitions();
  std::string Prefix() const;

  Console& console_;
  const bool json_;
  const bool quiet_;
  const std::string port_;
  std::string runningMode_;
  std::string deviceId_;
  std::set<std::string> logged_;  // plain texts of the log lines so far
  bool partitionsListed_ = false;
  bool partitionsPending_ = false;  // --json: listed, not yet printed
  std::vector<std::pair<std::string, std::uintptr_t>> partitions_;
  int progressMax_ = 0;
  std::set<std::string> errorsShown_;
  std::atomic<bool> resultClaim_{false};
};

// A message text as plain output: UTF-8, CR LF as LF, trailing line ends dropped.
std::string PlainText(std::u16string_view text);

}  // namespace vid::cli
