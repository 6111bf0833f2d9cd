// vid-arer-sim: runs one virtual radar device on a pseudo-terminal until SIGINT or SIGTERM.
// The first line on stdout names the port ("COM<n> <slave path>", or "- <slave path>" unlinked).
// Its options are read by the groups of program_options.h.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/device_options.h"
#include "sim/program_options.h"
#include "sim/virtual_device.h"

int main(int argc, char** argv) {
  CLI::App app{
      "A simulated radar device on a pseudo-terminal: it speaks the device side of the device\n"
      "library's command channel (command mode, running mode 96, partitions 97, device ID 101,\n"
      "software reset 100 into the boot loader, whose image reception takes 98 and 99, and 102\n"
      "into the device-requested loader, AA 55 frames at 9600 baud), or, with --personality\n"
      "push, the tool-pushed loader (SY ... TC packets). Each image it receives whole and checked\n"
      "is logged (\"stored image: N bytes, checksum 0x...\"), written to --flash and compared "
      "with\n"
      "--expect.\n"
      "Prints one line, \"COM<n> <slave path>\" (or \"- <slave path>\" without --link-dir), then\n"
      "serves until SIGINT or SIGTERM, removes its link and exits 0. Numbers may be given in\n"
      "hexadecimal with 0x.",
      "vid-arer-sim"};

  vid::sim::DeviceOptions options;
  vid::sim::program::CommandLine commandLine;
  commandLine.Add(app, options);
  CLI11_PARSE(app, argc, argv);
  if (const std::string error = commandLine.Apply(options); !error.empty()) {
    std::fprintf(stderr, "vid-arer-sim: %s\n", error.c_str());
    return 2;
  }

  // Blocked before the serving thread starts, so that it inherits the mask and only sigwait below
  // takes the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  vid::sim::VirtualDevice device(std::move(options));
  if (!device.Start()) {
    std::fprintf(stderr, "vid-arer-sim: %s\n", device.error().c_str());
    return 1;
  }
  std::string portName = "-";
  if (!commandLine.port.linkDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(commandLine.port.linkDir, error);
    const int number = device.LinkAs(commandLine.port.linkDir, commandLine.port.firstNumber);
    if (number == 0) {
      std::fprintf(stderr, "vid-arer-sim: %s\n", device.error().c_str());
      return 1;
    }
    portName = "COM" + std::to_string(number);
  }
  std::printf("%s %s\n", portName.c_str(), device.slavePath().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  device.Stop();
  return 0;
}
