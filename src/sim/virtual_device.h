// The virtual radar device: a pseudo-terminal whose master side one serving thread drives. The
// tool opens the slave side like a serial port. The core owns the descriptors, the baud rate the
// tool set, pacing at that rate, the channel faults and the hang-up; what the device says is up to
// its current Personality (personality.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sim/device_options.h"
#include "sim/personality.h"

namespace vid::sim {

class VirtualDevice {
 public:
  explicit VirtualDevice(DeviceOptions options = {});
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;
  ~VirtualDevice();  // Stop()

  // Opens the pseudo-terminal and starts serving. False (see error()) when the system refuses.
  bool Start();
  // Stops serving, joins the serving thread, removes the link and closes the pseudo-terminal.
  // Harmless when not started or called twice. The thread never blocks outside its wait, which
  // Stop interrupts, so the join is prompt.
  void Stop();

  // The tty the tool opens, e.g. "/dev/pts/7" ("" before Start, and while the port is gone). It
  // changes when the port comes back (DeviceOptions::portLoss), so it is a copy.
  std::string slavePath() const;

  // Makes folder/COM<n> a symbolic link to slavePath() for the first n >= firstNumber whose name
  // is free; Stop removes it. Returns n, or 0 when not started, while the port is gone, or when
  // the folder refuses (error()). The link goes away with the port and comes back with it, under
  // the same name.
  int LinkAs(const std::string& folder, int firstNumber);
  // "" when not linked; while the port is gone, the name it will come back under.
  std::string linkPath() const;

  // A snapshot. Bytes the tool has received are always counted in it.
  DeviceStats stats() const;
  // Waits until predicate(stats) holds, checking at every change, at most timeout.
  bool WaitFor(const std::function<bool(const DeviceStats&)>& predicate,
               std::chrono::milliseconds timeout) const;

  // Why the last Start or LinkAs failed.
  const std::string& error() const;

 private:
  class Core;
  std::unique_ptr<Core> core_;
};

}  // namespace vid::sim
