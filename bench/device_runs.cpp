#include "bench/device_runs.h"

#include "bench/bare_clients.h"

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
    RunOnThread([&] {
      const CpuTime cpuBefore = ThreadCpu();
      const auto start = Clock::now();
      clientOk = RunOperation(TypeOf(c.protocol), context, events) == OperationOutcome::kSucceeded;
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
