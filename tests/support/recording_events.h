// An event sink that records every window-update event as one line of text, so a test can compare
// the whole sequence an operation raised.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "device/operation.h"
#include "platform/text.h"

namespace vid::test {

class RecordingEvents : public IOperationEvents {
 public:
  void AppendLog(const std::u16string& text) override { Add("log " + Narrow(text)); }
  void ScrollLogToEnd() override { Add("scroll"); }
  void SetControlText(Control c, const std::u16string& text) override {
    Add(std::string("text ") + ControlName(c) + " " + Narrow(text));
  }
  void SetControlVisible(Control c, bool on) override {
    Add(std::string("visible ") + ControlName(c) + (on ? " 1" : " 0"));
  }
  void SetControlEnabled(Control c, bool on) override {
    Add(std::string("enabled ") + ControlName(c) + (on ? " 1" : " 0"));
  }
  void SetProgressRange(int max) override { Add("range " + std::to_string(max)); }
  void SetProgressValue(int value) override { Add("progress " + std::to_string(value)); }
  void ShowNoteBox(const std::u16string& text) override { Add("note " + Narrow(text)); }
  void ClearPartitionList() override { Add("partitions-cleared"); }
  void AddPartitionItem(const std::u16string& text, std::uintptr_t tag) override {
    Add("partition " + Narrow(text) + " " + std::to_string(tag));
  }
  void SelectFirstPartition() override { Add("partition-selected"); }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events that begin with prefix, in order.
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
  }

 private:
  // An operation that runs away (a transfer that never advances) must fail its test, not fill
  // the machine's memory before the time-out ends it.
  static constexpr std::size_t kMaxEvents = 2'000'000;
  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    if (events_.size() < kMaxEvents) {
      events_.push_back(std::move(line));
    } else if (!overflowed_) {
      overflowed_ = true;
      ADD_FAILURE() << "more than " << kMaxEvents << " events: the operation does not end";
    }
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  bool overflowed_ = false;
};

}  // namespace vid::test
