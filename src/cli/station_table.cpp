// The station's table of ports: drawn over itself on a terminal, a line per change elsewhere.
#include "cli/station_table.h"

#include <algorithm>

#include "cli/console.h"
#include "cli/station_board.h"

namespace vid::cli {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Limits only unforced draws, which are the progress updates; a change of state, a footer or a
// printed line is drawn at once.
constexpr std::chrono::milliseconds kRedrawEvery{100};

// Text that reaches or exceeds the width still gets one space, so two columns never run together:
// at width 9, five characters get four spaces and twelve get one.
std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

StationTable::StationTable(int outFd, int errFd, bool live)
    : outFd_(outFd), errFd_(errFd), live_(live) {}

void StationTable::SetState(const SerialPortInfo& port, const std::string& state) {
  std::lock_guard lock(mutex_);
  Row& row = rows_[port.number];
  row.name = port.name;
  row.device = port.devicePath;
  row.state = state;
  // A new state starts without a percentage; the one left from the former state would otherwise
  // stand beside it.
  row.percent = -1;
  if (listener_ != nullptr) listener_->OnState(port, state);
  if (live_) {
    DrawLocked(true);
  } else {
    WriteAll(errFd_, port.name + " (" + port.devicePath + "): " + state + "\n");
  }
}

void StationTable::SetProgress(int number, int percent) {
  std::lock_guard lock(mutex_);
  // The listener hears of progress before the checks below, so it gets it even when no table is
  // drawn.
  if (listener_ != nullptr) listener_->OnProgress(number, percent);
  const auto it = rows_.find(number);
  // Looked up with find, since operator[] would add a nameless row for a port that has been
  // removed.
  if (it == rows_.end() || !live_) return;
  // Kept even when the draw is skipped as too early; the next draw of any kind shows it.
  it->second.percent = percent;
  DrawLocked(false);
}

void StationTable::Remove(int number) {
  std::lock_guard lock(mutex_);
  if (listener_ != nullptr) listener_->OnRemoved(number);
  if (rows_.erase(number) > 0 && live_) DrawLocked(true);
}

void StationTable::SetFooter(const std::string& footer) {
  std::lock_guard lock(mutex_);
  if (footer == footer_) return;
  footer_ = footer;
  if (live_) DrawLocked(true);
}

void StationTable::Out(const std::string& line) {
  std::lock_guard lock(mutex_);
  // The table must be erased before the line is written: a line put below it would upset the count
  // of lines to move up. Without a live table nothing was drawn and this does nothing.
  ClearLocked();
  WriteAll(outFd_, line + "\n");
  if (live_) DrawLocked(true);
}

void StationTable::Attempt(const ReportRecord& record, const std::string& line) {
  if (listener_ != nullptr) listener_->OnAttempt(record);
  // Out takes mutex_ itself, and a std::mutex cannot be locked twice by one thread, so it must not
  // be held here.
  Out(line);
}

void StationTable::Note(const std::string& line) {
  std::lock_guard lock(mutex_);
  ClearLocked();
  WriteAll(errFd_, line + "\n");
  if (live_) DrawLocked(true);
}

void StationTable::Finish() {
  std::lock_guard lock(mutex_);
  drawnLines_ = 0;  // what is drawn stays: the last state of every port
}

void StationTable::ClearLocked() {
  if (drawnLines_ == 0) return;
  // To the first line of the table, then erase to the end of the screen.
  WriteAll(errFd_, "\x1b[" + std::to_string(drawnLines_) + "F\x1b[J");
  drawnLines_ = 0;
}

void StationTable::DrawLocked(bool force) {
  const auto now = SteadyClock::now();
  if (!force && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  std::string text;
  // The erase sequence and the new table go out as one text, which keeps the blank moment between
  // them short.
  if (drawnLines_ > 0) text = "\x1b[" + std::to_string(drawnLines_) + "F\x1b[J";
  int lines = 0;
  // Six is the length of the heading DEVICE, the least the column needs; a 12-character path
  // widens it to 12, plus 2 of spacing.
  std::size_t deviceWidth = 6;
  for (const auto& [number, row] : rows_) deviceWidth = std::max(deviceWidth, row.device.size());
  // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string at -O3.
  text.append(Pad("PORT", 9)).append(Pad("DEVICE", deviceWidth + 2)).append("STATE\n");
  ++lines;
  for (const auto& [number, row] : rows_) {
    text.append(Pad(row.name, 9)).append(Pad(row.device, deviceWidth + 2)).append(row.state);
    if (row.percent >= 0) text.append(" ").append(std::to_string(row.percent)).append("%");
    text.append("\n");
    ++lines;
  }
  if (!footer_.empty()) {
    text += footer_ + "\n";
    ++lines;
  }
  WriteAll(errFd_, text);
  // Must equal the number of newlines just written, as the next erase moves up by it: three ports
  // and a footer make 1 + 3 + 1 = 5.
  drawnLines_ = lines;
}

}  // namespace vid::cli
