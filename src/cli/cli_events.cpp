// Printing the operations' events.
#include "cli/cli_events.h"

#include "platform/text.h"

namespace vid::cli {

std::string PlainText(std::u16string_view text) {
  std::string narrow = Narrow(text);
  std::string out;
  out.reserve(narrow.size());
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    if (narrow[i] == '\r' && i + 1 < narrow.size() && narrow[i + 1] == '\n') continue;
    out += narrow[i];
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

CliEvents::CliEvents(Console& console, bool json, bool quiet, std::string port)
    : console_(console), json_(json), quiet_(quiet), port_(std::move(port)) {}

std::string CliEvents::Prefix() const {
  return port_.empty() ? "" : "[" + port_ + "] ";
}

JsonObject CliEvents::Event(std::string_view name) const {
  JsonObject object;
  object.Add("event", name);
  if (!port_.empty()) object.Add("port", port_);
  return object;
}

void CliEvents::Emit(const JsonObject& object) {
  FlushPartitions();
  if (!quiet_) console_.Out(object.Text());
}

// The query lists the partitions one by one and says nothing when the list is complete: the list
// goes out as one event before whatever comes next.
void CliEvents::FlushPartitions() {
  if (!partitionsPending_) return;
  partitionsPending_ = false;
  std::string list = "[";
  for (const auto& [name, tag] : partitions_) {
    if (list.size() > 1) list += ',';
    list += JsonObject().Add("name", name).Add("tag", std::uint64_t{tag}).Text();
  }
  Emit(Event("partitions").AddJson("partitions", list + "]"));
}

void CliEvents::PrintLines(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!quiet_) console_.Out(Prefix() + std::string(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void CliEvents::AppendLog(const std::u16string& text) {
  const std::string plain = PlainText(text);
  logged_.insert(plain);
  if (json_) {
    Emit(Event("log").Add("text", plain));
  } else {
    PrintLines(plain);
  }
}

// The window's scroll bar, buttons and busy label mean nothing to a script: no event.
void CliEvents::ScrollLogToEnd() {}

void CliEvents::SetControlText(Control control, const std::u16string& text) {
  if (control == Control::kRunningMode) runningMode_ = PlainText(text);
  if (control == Control::kDeviceId) deviceId_ = PlainText(text);
  // The labels that carry a fact; the progress text repeats the progress event.
  const bool fact = control == Control::kRunningMode || control == Control::kDeviceId ||
                    control == Control::kFileSize || control == Control::kFileVerifyNum;
  if (json_) {
    if (fact) Emit(Event("text").Add("control", ControlName(control)).Add("text", PlainText(text)));
    return;
  }
  // Size and checksum are worth a line; progress is the progress line's, the firmware labels the
  // summary's.
  if (control == Control::kFileSize || control == Control::kFileVerifyNum) {
    PrintLines(PlainText(text));
  }
}

void CliEvents::SetControlVisible(Control control, bool on) {
  if (control == Control::kDownloadingInfoLable && !on) console_.ProgressEnd(port_);
}

void CliEvents::SetControlEnabled(Control, bool) {}

void CliEvents::SetProgressRange(int max) {
  progressMax_ = max;
  if (!quiet_) console_.ProgressRange(port_, max);
}

void CliEvents::SetProgressValue(int value) {
  if (!quiet_) console_.ProgressValue(port_, value);
  if (!json_) return;
  JsonObject object = Event("progress");
  object.Add("value", value);
  if (progressMax_ > 0) object.Add("max", progressMax_);
  Emit(object);
}

void CliEvents::ShowNoteBox(const std::u16string& text) {
  // Every note box of the operations says why they stop: with -q it is an error like any other.
  if (quiet_) {
    Error(PlainText(text));
  } else if (json_) {
    Emit(Event("note").Add("text", PlainText(text)));
  } else {
    console_.Err(Prefix() + "error: " + PlainText(text));
  }
}

void CliEvents::ClearPartitionList() {
  partitionsListed_ = true;
  partitions_.clear();
  partitionsPending_ = json_;
}

void CliEvents::AddPartitionItem(const std::u16string& text, std::uintptr_t tag) {
  partitions_.emplace_back(Narrow(text), tag);
}

void CliEvents::SelectFirstPartition() {}

void CliEvents::Error(std::string_view text) {
  errorsShown_.insert(std::string(text));
  console_.Err(Prefix() + "error: " + std::string(text));
}

void CliEvents::Hint(std::string_view text) {
  console_.Err(Prefix() + "hint: " + std::string(text));
}

void CliEvents::Result(const RunEnd& end, bool summary) {
  // -q shows no event, so the text that said the run failed comes as an error, once.
  if (quiet_ && end.exit != 0) {
    const std::string error = ResultError(end);
    if (!error.empty() && errorsShown_.count(error) == 0) Error(error);
  }
  if (json_) {
    FlushPartitions();
    JsonObject object = Event("result");
    AddResultMembers(object, end);
    console_.OutOnce(object.Text(), resultClaim_);
  } else if (summary) {
    console_.Err(Prefix() + SummaryLine(end));
  }
}

std::string CliEvents::AbandonedResult(const ProtocolInfo* protocol) const {
  JsonObject object = Event("result");
  RunEnd end;
  end.exit = 130;
  end.protocol = protocol;
  end.error = protocol == nullptr ? "interrupted again: ended at once"
                                  : "interrupted again: ended at once, the image not sent whole";
  AddResultMembers(object, end);
  return object.Text() + "\n";
}

std::vector<std::string> CliEvents::Summary() const {
  std::vector<std::string> lines;
  // A label the log already showed word for word (the device ID) is not repeated.
  for (const std::string* label : {&runningMode_, &deviceId_}) {
    if (!label->empty() && logged_.count(*label) == 0) lines.push_back(*label);
  }
  if (partitionsListed_) {
    std::string line = "Partitions:";
    if (partitions_.empty()) line += " none";
    for (std::size_t i = 0; i < partitions_.size(); ++i) {
      line += (i == 0 ? " " : ", ") + partitions_[i].first + " (tag " +
              std::to_string(partitions_[i].second) + ")";
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> CliEvents::TargetSummary(std::uint32_t tag) const {
  std::vector<std::string> lines;
  if (!runningMode_.empty()) lines.push_back(runningMode_);
  if (tag == 0) return lines;
  std::string shown = "tag " + std::to_string(tag);
  for (const auto& [text, itemTag] : partitions_) {
    if (itemTag == tag) shown = text + " (" + shown + ")";
  }
  lines.push_back("Download partition: " + shown);
  return lines;
}

}  // namespace vid::cli
