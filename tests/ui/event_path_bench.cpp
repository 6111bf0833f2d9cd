// Benchmark of the window's event path under a real download: the main window, driven through its
// buttons, runs the command-mode download of an image into a virtual device on an unpaced
// pseudo-terminal, with the device's packet limit at its minimum (21: one image byte a packet), so
// that the worker raises a progress text and a progress value for every one of many small
// packets. A 1 ms timer on the window thread measures the longest gap between its ticks, that is
// the longest the window could not react. Prints the packets, the events raised and applied, the
// longest drain, the longest stall and the rates. Not a test: no pass or fail, beyond exit status
// 1 when the download does not succeed.
//
//   ui_event_path_bench [packets] [packet limit]     (defaults 200000 and 21)
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "device/image_packets.h"
#include "transport/port_list.h"
#include "sim/virtual_device.h"
#include "ui/download_dlg.h"
#include "ui/event_sink.h"

using namespace vid;

namespace {

// Runs the event loop until done() holds or limitMs pass; false on the time-out.
bool RunUntil(const std::function<bool()>& done, int limitMs) {
  QEventLoop loop;
  QTimer check;
  bool met = false;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) {
      met = true;
      loop.quit();
    }
  });
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
  check.start(10);
  loop.exec();
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int packets = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int limit =
      argc > 2 ? std::atoi(argv[2]) : static_cast<int>(channel::kPacketLimitOverhead) + 1;
  if (packets <= 0 || limit <= static_cast<int>(channel::kPacketLimitOverhead) || limit > 0xFFFF) {
    std::fprintf(stderr, "usage: %s [packets > 0] [packet limit 21..65535]\n", argv[0]);
    return 2;
  }
  const int chunk = limit - static_cast<int>(channel::kPacketLimitOverhead);

  QTemporaryDir dir;
  const QString image = dir.filePath(QStringLiteral("image.bin"));
  {
    QFile file(image);
    QByteArray bytes(static_cast<qsizetype>(packets) * chunk, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return 1;
  }

  // Unpaced; already in its boot loader, so the download starts without the reset pause.
  sim::DeviceOptions deviceOptions;
  deviceOptions.runningMode = 1;
  deviceOptions.packetLimit = static_cast<std::uint32_t>(limit);
  sim::VirtualDevice device(deviceOptions);
  if (!device.Start()) {
    std::fprintf(stderr, "virtual device: %s\n", device.error().c_str());
    return 1;
  }
  const int number = RegisterSerialPortAlias(device.slavePath());

  XMLParser config;
  DownloadDlgOptions options;
  options.skinRoot = QStringLiteral(VID_SKIN_SOURCE_DIR);
  options.languageName = QStringLiteral("ENG");
  options.useLanguageName = true;
  options.config = &config;
  options.configPath = dir.filePath(QStringLiteral("config.xml")).toStdU16String();
  options.chooseFile = [&](QWidget*, const QString&) { return std::optional<QString>(image); };
  QString error;
  std::unique_ptr<CTeskDownloadDlg> window = CTeskDownloadDlg::Create(options, &error);
  if (!window) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  window->show();
  const auto click = [&](const char* name) {
    window->FindControlAs<QAbstractButton>(QString::fromLatin1(name))->click();
  };
  const auto idle = [&] {
    return !window->IsOperationRunning() &&
           window->FindControl(QStringLiteral("DetectDevice"))->isEnabled();
  };

  // As a user would: the port list, the device's port, its firmware information, the file.
  click("DetectDevice");
  auto* ports = window->FindControlAs<QComboBox>(QStringLiteral("DevicePortCombo"));
  ports->setCurrentIndex(ports->findText(QStringLiteral("COM%1").arg(number)));
  click("UpdateFirmwareInfoButton");
  if (!RunUntil(idle, 30000) || window->State().bootLoader == 0) {
    std::fprintf(stderr, "the firmware information query failed\n");
    return 1;
  }
  click("PathButton");
  // The first show (layout, polish, first paint) is not the event path: let it pass.
  RunUntil([] { return false; }, 300);

  QElapsedTimer clock;
  qint64 lastTick = 0;
  qint64 longestStall = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longestStall = std::max(longestStall, now - lastTick);
    lastTick = now;
  });
  const WindowEventSink::Stats before = window->Events().GetStats();
  clock.start();
  lastTick = clock.nsecsElapsed();
  ticker.start();
  click("StartDownloadButton");
  const bool finished = RunUntil(idle, 30 * 60 * 1000);
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  ticker.stop();

  const WindowEventSink::Stats after = window->Events().GetStats();
  const sim::DeviceStats stats = device.stats();
  const auto sent = stats.framesByCode.count(channel::kCodeImagePacket) != 0
                        ? stats.framesByCode.at(channel::kCodeImagePacket)
                        : std::uint64_t{0};
  const bool ok = finished && stats.imagesStored == 1;
  std::printf("packets            %llu of %d (%d image bytes each)\n",
              static_cast<unsigned long long>(sent), packets, chunk);
  std::printf("download           %s\n", ok ? "stored whole by the device" : "FAILED");
  std::printf("events raised      %llu\n",
              static_cast<unsigned long long>(after.raised - before.raised));
  std::printf("events applied     %llu\n",
              static_cast<unsigned long long>(after.applied - before.applied));
  std::printf("longest drain      %.3f ms\n", after.longestDrain.count() / 1e6);
  std::printf("longest UI stall   %.3f ms (1 ms timer)\n", longestStall / 1e6);
  std::printf("run time           %.2f s (%.0f packets/s)\n", seconds,
              static_cast<double>(sent) / seconds);
  UnregisterSerialPortAlias(number);
  return ok ? 0 : 1;
}
