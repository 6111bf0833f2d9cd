// Station mode: the port slots, their workers, retries and records, and the table on stderr.
#include "cli/station.h"

#include <algorithm>
#include <cstdio>

#include "cli/console.h"

namespace vid::cli {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The USB serial of the device behind a port: as the port list has it, else from sysfs (a COM<n>
// link to a USB adapter's tty).
std::optional<std::string> SerialOf(const SerialPortInfo& port) {
  if (!port.usbSerial.empty()) return port.usbSerial;
  return UsbSerialOf(port.devicePath);
}

constexpr std::chrono::milliseconds kPollWait{200};
constexpr std::chrono::milliseconds kRedrawEvery{100};

std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string PlainRecord(const ReportRecord& r, bool retrying) {
  std::string line = r.port + " (" + r.device.value_or("?") + "): " + r.outcome;
  if (r.attempt > 1) line += ", attempt " + std::to_string(r.attempt);
  if (r.deviceId) line += ", device " + *r.deviceId;
  if (r.partition) line += ", " + *r.partition;
  char tail[96];
  std::snprintf(tail, sizeof tail, ", %llu bytes in %.2f s",
                static_cast<unsigned long long>(r.bytesSent), r.durationSeconds);
  line += tail;
  if (r.verify) line += ", verify " + *r.verify;
  if (r.reason) line += ": " + *r.reason;
  if (retrying) line += " (trying again)";
  return line;
}

}  // namespace

// ---- the table ----

StationTable::StationTable(int outFd, int errFd, bool live)
    : outFd_(outFd), errFd_(errFd), live_(live) {}

void StationTable::SetState(const SerialPortInfo& port, const std::string& state) {
  std::lock_guard lock(mutex_);
  Row& row = rows_[port.number];
  row.name = port.name;
  row.device = port.devicePath;
  row.state = state;
  row.percent = -1;
  if (live_) {
    DrawLocked(true);
  } else {
    WriteAll(errFd_, port.name + " (" + port.devicePath + "): " + state + "\n");
  }
}

void StationTable::SetProgress(int number, int percent) {
  std::lock_guard lock(mutex_);
  const auto it = rows_.find(number);
  if (it == rows_.end() || !live_) return;
  it->second.percent = percent;
  DrawLocked(false);
}

void StationTable::Remove(int number) {
  std::lock_guard lock(mutex_);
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
  ClearLocked();
  WriteAll(outFd_, line + "\n");
  if (live_) DrawLocked(true);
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
  if (drawnLines_ > 0) text = "\x1b[" + std::to_string(drawnLines_) + "F\x1b[J";
  int lines = 0;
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
  drawnLines_ = lines;
}

// ---- the station ----

struct Station::Worker {
  OperationState state;
  std::atomic<bool> vanished{false};
  std::atomic<bool> done{false};
  StationAttempt result;
  int attempt = 1;
  std::chrono::system_clock::time_point startedAt;
  SteadyClock::time_point startedSteady;
  std::thread thread;
};

Station::Station(PortWatch& watch, DeviceRunner runner, StationSettings settings,
                 ReportWriter* report, StationTable& table)
    : watch_(watch),
      runner_(std::move(runner)),
      settings_(settings),
      report_(report),
      table_(table),
      host_(HostName()) {}

Station::~Station() {
  Stop();
  for (auto& [number, slot] : slots_) {
    if (slot.worker && slot.worker->thread.joinable()) slot.worker->thread.join();
  }
}

void Station::Stop() {
  stopping_ = true;
  {
    std::lock_guard lock(workersMutex_);
    for (OperationState* state : running_) state->stopRequest = 1;
  }
  workerDone_.notify_all();
  watch_.Stop();
}

void Station::StartAttempt(Slot& slot, int attempt) {
  auto worker = std::make_unique<Worker>();
  Worker* w = worker.get();
  w->attempt = attempt;
  w->startedAt = std::chrono::system_clock::now();
  w->startedSteady = SteadyClock::now();
  {
    std::lock_guard lock(workersMutex_);
    running_.push_back(&w->state);
    if (stopping_) w->state.stopRequest = 1;
  }
  if (attempt == 1) slot.usbSerial = SerialOf(slot.port);
  slot.retryAt.reset();
  StationJob job;
  job.port = slot.port;
  job.attempt = attempt;
  job.state = &w->state;
  job.portVanished = &w->vanished;
  const SerialPortInfo port = slot.port;
  job.showState = [this, port](const std::string& state) { table_.SetState(port, state); };
  job.showProgress = [this, number = port.number](int percent) {
    table_.SetProgress(number, percent);
  };
  table_.SetState(port, attempt == 1 ? "starting" : "starting, attempt " + std::to_string(attempt));
  slot.worker = std::move(worker);
  w->thread = std::thread([this, w, job]() mutable {
    try {
      w->result = runner_(job);
    } catch (const std::exception& e) {
      w->result = {AttemptEnd::kConversationFailed, 1, {}};
      w->result.record.reason = std::string("internal error: ") + e.what();
    }
    {
      std::lock_guard lock(workersMutex_);
      w->done = true;
    }
    workerDone_.notify_all();
    watch_.Wake();
  });
}

void Station::Finish(Slot& slot) {
  std::unique_ptr<Worker> worker = std::move(slot.worker);
  worker->thread.join();
  {
    std::lock_guard lock(workersMutex_);
    running_.erase(std::remove(running_.begin(), running_.end(), &worker->state), running_.end());
  }
  StationAttempt attempt = std::move(worker->result);
  // A conversation that broke off because the port went is a lost port, whatever the runner saw.
  if (worker->vanished && attempt.end == AttemptEnd::kConversationFailed) {
    attempt.end = AttemptEnd::kPortLost;
    if (!attempt.record.reason) attempt.record.reason = "the port went away during the attempt";
  }
  ReportRecord& r = attempt.record;
  r.started = worker->startedAt;
  r.host = host_;
  r.port = slot.port.name;
  r.device = slot.port.devicePath;
  r.usbSerial = slot.usbSerial;
  r.attempt = worker->attempt;
  r.outcome = AttemptEndName(attempt.end);
  r.exitCode = attempt.exitCode;
  r.durationSeconds =
      std::chrono::duration<double>(SteadyClock::now() - worker->startedSteady).count();

  const bool retry = !stopping_ && slot.present &&
                     ShouldRetry(attempt.end, worker->attempt, settings_.retries);
  if (report_ != nullptr) {
    std::string error;
    if (!report_->Append(r, &error)) {
      reportFailed_ = true;
      table_.Note("error: the report lost a record: " + error);
    }
  }
  table_.Out(settings_.json ? FormatReportRecord(r, ReportFormat::kJsonLines)
                            : PlainRecord(r, retry));
  slot.lastEnd = attempt.end;
  slot.lastExit = attempt.exitCode;
  if (retry) {
    slot.nextAttempt = worker->attempt + 1;
    slot.retryAt = SteadyClock::now() + settings_.retryPause;
    table_.SetState(slot.port, std::string(r.outcome) + ", trying again");
    return;
  }
  FinishDevice(slot);
}

void Station::FinishDevice(Slot& slot) {
  slot.retryAt.reset();
  slot.done = true;
  ++finished_;
  if (slot.lastEnd == AttemptEnd::kSucceeded) ++succeeded_;
  worstExit_ = std::max(worstExit_, slot.lastExit);
  if (slot.present) {
    table_.SetState(slot.port, std::string(AttemptEndName(slot.lastEnd)) + ", unplug for the next");
  } else {
    table_.Remove(slot.port.number);
  }
}

void Station::OnAppeared(const SerialPortInfo& port) {
  const auto it = slots_.find(port.number);
  if (it != slots_.end()) {
    Slot& slot = it->second;
    if (slot.worker || slot.retryAt) {
      // The device came back during its own attempt (a loader that restarts its USB port).
      slot.present = true;
      slot.port = port;
      return;
    }
    if (slot.done && !slot.present) {
      const std::optional<std::string> serial = SerialOf(port);
      if (serial && serial == slot.usbSerial &&
          SteadyClock::now() - slot.vanishedAt < settings_.restartWindow) {
        slot.present = true;
        slot.port = port;
        table_.SetState(port, std::string(AttemptEndName(slot.lastEnd)) +
                                  ", restarted; unplug for the next");
        return;
      }
    }
    slots_.erase(it);
  }
  if (stopping_) return;
  if (settings_.once > 0 && started_ >= settings_.once) {
    table_.SetState(port, "not flashed: --once " + std::to_string(settings_.once) + " reached");
    return;
  }
  ++started_;
  Slot& slot = slots_[port.number];
  slot.port = port;
  StartAttempt(slot, 1);
}

void Station::OnVanished(const SerialPortInfo& port) {
  const auto it = slots_.find(port.number);
  if (it == slots_.end()) {
    table_.Remove(port.number);
    return;
  }
  Slot& slot = it->second;
  slot.present = false;
  slot.vanishedAt = SteadyClock::now();
  if (slot.worker) {
    slot.worker->vanished = true;
    table_.SetState(slot.port, "port gone");
  } else if (slot.retryAt) {
    FinishDevice(slot);  // the device left before its next attempt: its last one stands
  } else {
    table_.Remove(port.number);
  }
}

void Station::UpdateFooter(bool ended) {
  int running = 0;
  for (const auto& [number, slot] : slots_) running += slot.worker || slot.retryAt ? 1 : 0;
  std::string footer = std::to_string(finished_) + " done (" + std::to_string(succeeded_) +
                       " ok, " + std::to_string(finished_ - succeeded_) + " not), " +
                       std::to_string(running) + " running";
  if (settings_.once > 0) footer += ", ending after " + std::to_string(settings_.once);
  footer += ended      ? (stopping_ ? "; stopped" : "; done")
            : stopping_ ? "; stopping"
                        : "; waiting for devices, Ctrl-C stops";
  table_.SetFooter(footer);
}

int Station::Run() {
  const std::vector<SerialPortInfo> there = watch_.Start();
  table_.Note("watching for devices; " + std::to_string(there.size()) +
              " port(s) already there are left alone");
  for (const SerialPortInfo& port : there) {
    table_.SetState(port, "there before the start, not flashed: plug in again");
  }
  for (;;) {
    UpdateFooter();
    const bool busy = std::any_of(slots_.begin(), slots_.end(), [](const auto& entry) {
      return entry.second.worker || entry.second.retryAt;
    });
    const bool enough = settings_.once > 0 && finished_ >= settings_.once;
    if (!busy && (stopping_ || enough)) break;
    if (stopping_ || enough) {
      // Nothing new is taken on: wait only for the workers.
      std::unique_lock lock(workersMutex_);
      workerDone_.wait_for(lock, kPollWait, [this] {
        for (const auto& [number, slot] : slots_) {
          if (slot.worker && slot.worker->done) return true;
        }
        return false;
      });
    } else {
      for (const PortEvent& event : watch_.Next(kPollWait)) {
        if (event.kind == PortEvent::Kind::kVanished) {
          OnVanished(event.port);
        } else {
          OnAppeared(event.port);
        }
      }
    }
    const auto now = SteadyClock::now();
    for (auto& [number, slot] : slots_) {
      if (slot.worker && slot.worker->done) Finish(slot);
      if (slot.retryAt && (stopping_ || now >= *slot.retryAt)) {
        if (stopping_) {
          FinishDevice(slot);
        } else {
          StartAttempt(slot, slot.nextAttempt);
        }
      }
    }
  }
  UpdateFooter(true);
  table_.Finish();
  if (stopping_) return 130;
  return reportFailed_ ? std::max(worstExit_, 1) : worstExit_;
}

}  // namespace vid::cli
