// Station mode: the port slots, their workers and retries.
#include "cli/station.h"

#include <algorithm>
#include <cstdio>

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

struct Station::Worker {
  OperationState state;
  std::atomic<bool> vanished{false};
  std::atomic<bool> done{false};
  AttemptResult result;
  int attempt = 1;
  std::thread thread;
};

Station::Station(PortWatch& watch, DeviceRunner runner, StationSettings settings,
                 StationTable& table)
    : watch_(watch), runner_(std::move(runner)), settings_(settings), table_(table) {}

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
      // Shown as a failed attempt; no record was made.
      w->result = AttemptResult{};
      w->result.number = job.attempt;
      w->result.record.port = job.port.name;
      w->result.record.device = job.port.devicePath;
      w->result.record.attempt = job.attempt;
      w->result.record.outcome = AttemptEndName(w->result.end);
      w->result.recordError = std::string("internal error: ") + e.what();
      w->result.record.reason = w->result.recordError;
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
  const AttemptResult& attempt = worker->result;
  const bool retry = !stopping_ && slot.present &&
                     ShouldRetry(attempt.end, worker->attempt, settings_.retries);
  if (!attempt.recordError.empty()) {
    reportFailed_ = true;
    table_.Note("error: the report lost a record: " + attempt.recordError);
  }
  const ReportRecord& r = attempt.record;
  table_.Attempt(r, settings_.json ? FormatReportRecord(r, ReportFormat::kJsonLines)
                                   : PlainRecord(r, retry));
  slot.lastEnd = attempt.end;
  slot.lastExit = attempt.exit;
  if (retry) {
    slot.nextAttempt = worker->attempt + 1;
    slot.retryAt = SteadyClock::now() + settings_.retryPause;
    table_.SetState(slot.port, std::string(AttemptEndName(attempt.end)) + ", trying again");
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
  if (settings_.storeStatus) {
    if (const std::string status = settings_.storeStatus(); !status.empty()) footer += "; " + status;
  }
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
