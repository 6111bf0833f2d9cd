// Benchmark of the window's event path: a worker raises the events of a command-mode download of
// many small packets (progress text and value per packet, log lines around them) into the real
// main window as fast as it can, while a 1 ms timer on the window thread measures the longest gap
// between its ticks, that is the longest the window could not react. Prints the longest stall,
// the events raised and applied, and the longest drain. Not a test: no pass or fail.
//
//   ui_event_path_bench [packets]     (default 200000)
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>

#include "resources/message_table.h"
#include "ui/download_dlg.h"
#include "ui/event_sink.h"

using namespace vid;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int packets = argc > 1 ? std::atoi(argv[1]) : 200000;

  QTemporaryDir dir;
  XMLParser config;
  DownloadDlgOptions options;
  options.skinRoot = QStringLiteral(VID_SKIN_SOURCE_DIR);
  options.languageName = QStringLiteral("ENG");
  options.useLanguageName = true;
  options.config = &config;
  options.configPath = dir.filePath(QStringLiteral("config.xml")).toStdU16String();
  QString error;
  std::unique_ptr<CTeskDownloadDlg> window = CTeskDownloadDlg::Create(options, &error);
  if (!window) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  window->show();
  IOperationEvents& events = window->Events();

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

  std::atomic<bool> done{false};
  const int size = packets * 4;
  clock.start();
  ticker.start();
  // The first show (layout, polish, first paint) is not the event path: let it pass.
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  longestStall = 0;
  lastTick = clock.nsecsElapsed();
  const qint64 begin = lastTick;
  std::thread worker([&] {
    events.SetControlEnabled(Control::kDetectDevice, false);
    events.SetControlEnabled(Control::kStartDownloadButton, false);
    events.SetControlText(Control::kFileSize, FormatMessage(10417, {size}));
    events.SetControlText(Control::kFileVerifyNum, FormatMessage(10418, {std::uint32_t{0x1234}}));
    events.SetProgressRange(size);
    events.SetProgressValue(0);
    events.SetControlVisible(Control::kDownloadingInfoLable, true);
    events.AppendLog(FormatMessage(10415));
    for (int packet = 1; packet <= packets; ++packet) {
      const int sent = packet * 4;
      events.SetControlText(Control::kDownloadProgressText,
                            FormatMessage(10419, {sent * 100.0 / size}));
      events.SetProgressValue(sent);
    }
    events.AppendLog(FormatMessage(10416));
    events.ScrollLogToEnd();
    events.SetControlVisible(Control::kDownloadingInfoLable, false);
    events.SetControlEnabled(Control::kDetectDevice, true);
    events.SetControlEnabled(Control::kStartDownloadButton, true);
    done = true;
  });
  auto* progress = window->FindControlAs<QProgressBar>(QStringLiteral("DownloadProgress"));
  while (!done || progress->value() != size || window->Events().GetStats().applied == 0 ||
         !window->FindControl(QStringLiteral("DetectDevice"))->isEnabled()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const qint64 raiseTime = clock.nsecsElapsed() - begin;
  worker.join();
  ticker.stop();

  const WindowEventSink::Stats stats = window->Events().GetStats();
  std::printf("packets            %d\n", packets);
  std::printf("events raised      %llu\n", static_cast<unsigned long long>(stats.raised));
  std::printf("events applied     %llu\n", static_cast<unsigned long long>(stats.applied));
  std::printf("longest drain      %.3f ms\n", stats.longestDrain.count() / 1e6);
  std::printf("longest UI stall   %.3f ms (1 ms timer)\n", longestStall / 1e6);
  std::printf("run time           %.1f ms\n", raiseTime / 1e6);
  return 0;
}
