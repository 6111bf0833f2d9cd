// The station's table: the ports and their states on a terminal, redrawn in place; elsewhere one
// line per change of state. Lines for stdout go through it so that they never cut into the table.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "cli/report.h"
#include "transport/port_list.h"

namespace vid::cli {

class StationListener;

class StationTable {
 public:
  StationTable(int outFd, int errFd, bool live);
  // Also tells the listener (the live view) of every state, progress, removal and attempt.
  void SetListener(StationListener* listener) { listener_ = listener; }
  void SetState(const SerialPortInfo& port, const std::string& state);
  void SetProgress(int number, int percent);
  void Remove(int number);
  void SetFooter(const std::string& footer);
  void Out(const std::string& line);
  // A finished attempt: its line on stdout, its record to the listener.
  void Attempt(const ReportRecord& record, const std::string& line);
  void Note(const std::string& line);  // a message on stderr, above the table
  void Finish();                       // leaves the table as it is, below it the cursor

 private:
  struct Row {
    std::string name, device, state;
    int percent = -1;
  };
  void DrawLocked(bool force);
  void ClearLocked();

  std::mutex mutex_;
  const int outFd_, errFd_;
  const bool live_;
  std::map<int, Row> rows_;
  std::string footer_;
  StationListener* listener_ = nullptr;
  int drawnLines_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace vid::cli
