#include "bench/device_runs.h"

#include "bench/bare_clients.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "cli/cli_events.h"
#include "cli/console.h"

#include "device/operations.h"
#include "platform/command_channel.h"
#include "platform/radar_device.h"
#include "transport/port_list.h"
#include "platform/text.h"
#include "sim/virtual_device.h"

namespace vid::bench {
namespace {

std::u16string Wide(const std::string& text) {
  return Widen(text);
}

sim::DeviceOptions OptionsFor(const DownloadCase& c, const std::vector<std::uint8_t>& image) {
  sim::DeviceOptions options;
  options.pace = c.pace;
  options.turnaroundUs = c.turnaroundUs;
  options.expectedImage = image;
  switch (c.protocol) {
    case Protocol::kCommand:
      options.runningMode = 1;  // already in the boot loader: no reset pause
      options.packetLimit = c.packetLimit;
      break;
    case Protocol::kPull:
      options.pullChunkSize = c.packetLimit;
      options.pullImageSize = static_cast<std::uint32_t>(image.size());
      break;
    case Protocol::kPush:
      options.personality = sim::PersonalityKind::kPushLoader;
      options.pushPacketSize = c.packetLimit;
      break;
  }
  return options;
}

OperationType TypeOf(Protocol protocol) {
  switch (protocol) {
    case Protocol::kCommand:
      return OperationType::kCommandModeDownload;
    case Protocol::kPull:
      return OperationType::kDeviceRequestedDownload;
    case Protocol::kPush:
      return OperationType::kPushedPacketDownload;
  }
  return OperationType::kCommandModeDownload;
}

// Every event to the timing sink, then to a front end's.
class TeeEvents : public IOperationEvents {
 public:
  TeeEvents(IOperationEvents& first, IOperationEvents& second) : a_(first), b_(second) {}
  void AppendLog(const std::u16string& text) override { a_.AppendLog(text), b_.AppendLog(text); }
  void ScrollLogToEnd() override { a_.ScrollLogToEnd(), b_.ScrollLogToEnd(); }
  void SetControlText(Control control, const std::u16string& text) override {
    a_.SetControlText(control, text), b_.SetControlText(control, text);
  }
  void SetControlVisible(Control control, bool on) override {
    a_.SetControlVisible(control, on), b_.SetControlVisible(control, on);
  }
  void SetControlEnabled(Control control, bool on) override {
    a_.SetControlEnabled(control, on), b_.SetControlEnabled(control, on);
  }
  void SetProgressRange(int max) override { a_.SetProgressRange(max), b_.SetProgressRange(max); }
  void SetProgressValue(int value) override {
    a_.SetProgressValue(value), b_.SetProgressValue(value);
  }
  void ShowNoteBox(const std::u16string& text) override {
    a_.ShowNoteBox(text), b_.ShowNoteBox(text);
  }
  void ClearPartitionList() override { a_.ClearPartitionList(), b_.ClearPartitionList(); }
  void AddPartitionItem(const std::u16string& text, std::uintptr_t tag) override {
    a_.AddPartitionItem(text, tag), b_.AddPartitionItem(text, tag);
  }
  void SelectFirstPartition() override { a_.SelectFirstPartition(), b_.SelectFirstPartition(); }

 private:
  IOperationEvents& a_;
  IOperationEvents& b_;
};

// The command line's sink with its output going where a user's would: stdout a pipe (--json) or
// /dev/null, stderr a pseudo-terminal with the progress line. Readers drain both as a terminal
// and a consumer would.
class CliFrontEnd {
 public:
  explicit CliFrontEnd(bool json) {
    terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (terminal_ >= 0 && grantpt(terminal_) == 0 && unlockpt(terminal_) == 0 &&
        ptsname_r(terminal_, name, sizeof name) == 0) {
      err_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (json && pipe(pipe_) == 0) {
      out_ = pipe_[1];
    } else {
      out_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    for (const int fd : {terminal_, pipe_[0]}) {
      if (fd < 0) continue;
      readers_.emplace_back([fd] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
      });
    }
    console_ = std::make_unique<cli::Console>(out_, err_, true);
    events_ = std::make_unique<cli::CliEvents>(*console_, json, false, "");
  }
  ~CliFrontEnd() {
    console_->Finish();
    events_.reset();
    console_.reset();
    // The last slave and the pipe's writer gone, the readers meet EIO and the end of the pipe.
    if (err_ >= 0) close(err_);
    close(out_);
    for (std::thread& reader : readers_) reader.join();
    if (terminal_ >= 0) close(terminal_);
    if (pipe_[0] >= 0) close(pipe_[0]);
  }
  bool ok() const { return err_ >= 0 && out_ >= 0; }
  IOperationEvents& events() { return *events_; }

 private:
  int terminal_ = -1, err_ = -1, out_ = -1;
  int pipe_[2] = {-1, -1};
  std::vector<std::thread> readers_;
  std::unique_ptr<cli::Console> console_;
  std::unique_ptr<cli::CliEvents> events_;
};

}  // namespace

const char* ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::kCommand:
      return "command";
    case Protocol::kPull:
      return "pull";
    case Protocol::kPush:
      return "push";
  }
  return "?";
}

DownloadResult RunDownload(const DownloadCase& c, Client client) {
  DownloadResult result;
  TempDir dir;
  const std::vector<std::uint8_t> image =
      MakeImage(c.imageSize, static_cast<std::uint32_t>(c.imageSize) ^ c.packetLimit);
  const std::string file = dir.path() + "/image.bin";
  if (dir.path().empty() || !WriteFile(file, image)) {
    result.failure = "cannot write the image file";
    return result;
  }
  sim::VirtualDevice device(OptionsFor(c, image));
  if (!device.Start()) {
    result.failure = device.error();
    return result;
  }
  bool clientOk = false;
  TimingEvents events;
  if (client == Client::kBare) {
    RunOnThread([&] {
      const CpuTime cpuBefore = ThreadCpu();
      BareRun run = RunBareClient(c.protocol, device.slavePath(), c.baud, image);
      result.cpu = ThreadCpu() - cpuBefore;
      result.elapsed = run.elapsed;
      clientOk = run.ok;
      events.progressTimes = std::move(run.answerTimes);
      events.progressEvents = events.progressTimes.size();
      if (!events.progressTimes.empty()) {
        events.firstProgress = events.progressTimes.front();
        events.lastProgress = events.progressTimes.back();
      }
    });
    if (!clientOk) events.log.push_back("the bare client's exchange failed");
  } else {
    const int port = RegisterSerialPortAlias(device.slavePath());
    OperationState state;
    state.filePath.Set(Wide(file));
    state.bootLoader = c.protocol == Protocol::kCommand ? 1 : 0;
    state.partitionTag = 1;
    OperationContext context;
    context.state = &state;
    context.device = Tesk_Interface_RadarDevice_Serial_Create();
    context.snapshot.ports = {
        {Wide("COM" + std::to_string(port)), static_cast<std::uintptr_t>(port)}};
    context.snapshot.selectedPort = 0;
    context.snapshot.baudrate = Wide(std::to_string(c.baud));
    std::unique_ptr<CliFrontEnd> frontEnd;
    if (client == Client::kToolCli || client == Client::kToolJson) {
      frontEnd = std::make_unique<CliFrontEnd>(client == Client::kToolJson);
      if (!frontEnd->ok()) {
        result.failure = "no pseudo-terminal for the command line's output";
        return result;
      }
    }
    std::unique_ptr<TeeEvents> tee;
    if (frontEnd) tee = std::make_unique<TeeEvents>(events, frontEnd->events());
    IOperationEvents& sink = tee ? static_cast<IOperationEvents&>(*tee) : events;
    RunOnThread([&] {
      const CpuTime cpuBefore = ThreadCpu();
      const auto start = Clock::now();
      clientOk = RunOperation(TypeOf(c.protocol), context, sink) == OperationOutcome::kSucceeded;
      result.elapsed = SecondsSince(start);
      const CpuTime cpuAfter = ThreadCpu();
      result.cpu = cpuAfter - cpuBefore;
      result.transferCpu = cpuAfter - events.firstCpu;
    });
    Tesk_Interface_RadarDevice_Serial_Destroy(context.device);
    UnregisterSerialPortAlias(port);
  }

  // The device counts a stored image only after its last answer went out; give it a moment.
  device.WaitFor([](const sim::DeviceStats& s) { return s.imagesStored > 0; },
                 std::chrono::milliseconds(500));
  const sim::DeviceStats stats = device.stats();
  device.Stop();

  result.bytesToDevice = stats.bytesIn;
  result.bytesFromDevice = stats.bytesOut;
  result.deviceMessages = stats.repliesSent;
  result.wireTime = static_cast<double>(stats.bytesIn + stats.bytesOut) * 10.0 / c.baud;
  result.turnaround = static_cast<double>(stats.repliesSent) * c.turnaroundUs / 1e6;
  result.mandatedWaits = c.protocol == Protocol::kCommand ? 0.0 : 1.0;
  result.exchanges = events.progressEvents;
  result.transfer = Seconds(events.lastProgress - events.firstProgress);
  for (std::size_t i = 1; i < events.progressTimes.size(); ++i) {
    result.intervalsUs.push_back(Seconds(events.progressTimes[i] - events.progressTimes[i - 1]) * 1e6);
  }

  if (!clientOk) {
    result.failure = "the download failed";
    if (!events.log.empty()) result.failure += ": " + events.log.back();
  } else if (stats.imagesStored == 0 || stats.storedEqualsExpected != true) {
    result.failure = "the device did not store the image unchanged";
  } else {
    result.ok = true;
  }
  return result;
}

ExchangeRate CommandChannelRate(int exchanges, int rounds) {
  ExchangeRate result;
  sim::VirtualDevice device;
  if (!device.Start()) return result;
  const int port = RegisterSerialPortAlias(device.slavePath());
  TESK_DEVICE_HANDLE handle = Tesk_Interface_RadarDevice_Serial_Create();
  RunOnThread([&] {
    if (Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, port, 256000, 2, 0, 0, 150) == 0) {
      return;
    }
    // Warm up: the first exchanges pay for page faults and the device's first wake-ups.
    for (int i = 0; i < 100; ++i) {
      Tesk_Interface_RadarDevice_Protocol_SendCommand(handle, 96, nullptr, 0, nullptr, nullptr,
                                                      3500);
    }
    const CpuTime cpuBefore = ThreadCpu();
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
      const auto start = Clock::now();
      for (int i = 0; i < exchanges && ok; ++i) {
        ok = Tesk_Interface_RadarDevice_Protocol_SendCommand(handle, 96, nullptr, 0, nullptr,
                                                             nullptr, 3500) == 0;
      }
      if (ok) result.wallUs.Add(SecondsSince(start) * 1e6 / exchanges);
    }
    result.cpuUs = (ThreadCpu() - cpuBefore).total() * 1e6 / (double(exchanges) * rounds);
    result.ok = ok;
  });
  Tesk_Interface_RadarDevice_Serial_Destroy(handle);
  UnregisterSerialPortAlias(port);
  device.Stop();
  result.exchanges = exchanges;
  result.requestSize = channel::kOverhead;
  result.replySize = channel::kOverhead + 6;
  return result;
}

}  // namespace vid::bench
