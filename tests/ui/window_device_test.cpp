// The main window against the virtual device on a pseudo-terminal: a whole download from the port
// list to the success line, the firmware information query (labels, partitions, the shared flags,
// the baud rate taken from the window), each window variant's protocol started alone, the
// operations' note boxes for a port that will not open, an unusable file and no partition, the hint
// after a failed conversation, and closing during a download or while the device is slow.
#include <sys/file.h>
#include <sys/wait.h>

#include <csignal>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QLayout>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>

#include "platform/command_channel.h"
#include "resources/message_table.h"
#include "sim/virtual_device.h"
#include "ui/controls.h"
#include "ui/message_box.h"
#include "window_fixture.h"

using namespace vid;
using vid::test::WindowFixture;

namespace {

QString Message(std::uint16_t id, const std::vector<FormatArg>& args = {}) {
  return QString::fromStdU16String(FormatMessage(id, args));
}

std::uint64_t Frames(const sim::VirtualDevice& device, std::uint16_t code) {
  const sim::DeviceStats stats = device.stats();
  const auto found = stats.framesByCode.find(code);
  return found == stats.framesByCode.end() ? 0 : found->second;
}

// Picks the port whose text is name, as the user would.
bool SelectPort(WindowFixture& f, const QString& name) {
  auto* combo = f.Control<QComboBox>("DevicePortCombo");
  const int index = combo->findText(name);
  if (index < 0) return false;
  ComboSelect(combo, index);
  return true;
}

QString ComboText(WindowFixture& f, const char* name) {
  return ControlText(f.Control(name));
}

// Where every named control and every layout item, spacers included, sits in the window; but the
// speed text, which empties to nothing at its row's right end, and that row's spacer.
QStringList Placement(QWidget* window) {
  const auto rect = [](const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  };
  QStringList placed;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    const QString name = widget->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) ||
        name == QLatin1String("DownloadSpeedText")) {
      continue;
    }
    placed << name + QLatin1Char(' ') + rect(QRect(widget->mapTo(window, QPoint()), widget->size()));
  }
  for (QLayout* layout : window->findChildren<QLayout*>()) {
    if (layout->indexOf(window->findChild<QWidget*>(QStringLiteral("DownloadSpeedText"))) >= 0) {
      continue;
    }
    for (int i = 0; i < layout->count(); ++i) {
      placed << QStringLiteral("%1[%2] %3").arg(layout->objectName()).arg(i).arg(
                    rect(layout->itemAt(i)->geometry()));
    }
  }
  return placed;
}

// Counts the times a control is shown.
class ShowCounter : public QObject {
 public:
  explicit ShowCounter(QWidget* control) { control->installEventFilter(this); }
  int shows = 0;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
};

}  // namespace

class WindowDeviceTest : public QObject {
  Q_OBJECT

 private slots:
  void queryFillsLabelsAndPartitions_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("modeName");
    QTest::addColumn<QStringList>("partitions");
    QTest::addColumn<uint>("tag");
    QTest::newRow("application 0") << 2 << 0x3 << "App0" << QStringList{"App0", "App1"} << 1u;
    QTest::newRow("boot loader") << 1 << 0x2 << "BootLoader" << QStringList{"App1"} << 2u;
    QTest::newRow("unknown mode, bits 0 and 2")
        << 3 << 0x5 << "Unknown" << QStringList{"App0", "Unknown"} << 1u;
    QTest::newRow("no partition") << 4 << 0x0 << "App1" << QStringList{} << 0u;
  }
  void queryFillsLabelsAndPartitions() {
    QFETCH(int, mode);
    QFETCH(int, mask);
    QFETCH(QString, modeName);
    QFETCH(QStringList, partitions);
    QFETCH(uint, tag);
    sim::DeviceOptions options;
    options.runningMode = static_cast<std::uint32_t>(mode);
    options.partitionMask = static_cast<std::uint32_t>(mask);
    options.deviceId = 0x1A2B;
    sim::VirtualDevice device(options);
    QVERIFY2(device.Start(), device.error().c_str());

    WindowFixture f;
    QVERIFY(f.Open());
    // The device is reached through a number registered for its pseudo-terminal.
    const int number = RegisterSerialPortAlias(device.slavePath());
    QVERIFY(number >= 1000);
    f.Click("DetectDevice");
    QVERIFY(SelectPort(f, QStringLiteral("COM%1").arg(number)));
    f.window->State().partitionTag = 77;
    f.window->State().bootLoader = mode == 1 ? 0 : 1;

    f.Click("UpdateFirmwareInfoButton");
    QVERIFY(f.WaitIdle());
    QTRY_VERIFY(f.Control("DetectDevice")->isEnabled());
    const QString idText = Message(10421, {std::uint32_t{0x1A2B}});
    QCOMPARE(ControlText(f.Control("RunningMode")), Message(10422, {modeName.toStdU16String()}));
    QCOMPARE(ControlText(f.Control("DeviceId")), idText);
    QString expectedLog = Message(10405) + idText;
    QCOMPARE(f.Log(), expectedLog.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    auto* combo = f.Control<QComboBox>("DownLoadAppCombo");
    QStringList shown;
    for (int i = 0; i < ComboCount(combo); ++i) shown << ComboItemText(combo, i);
    QCOMPARE(shown, partitions);
    QCOMPARE(ComboSelectedIndex(combo), partitions.isEmpty() ? -1 : 0);
    QCOMPARE(f.window->State().partitionTag.load(), tag);
    QCOMPARE(f.window->State().bootLoader.load(), mode == 1 ? 1 : 0);
    // The window's baud control, preset to the command rate, set the line.
    QCOMPARE(device.stats().baud, 256000u);
    // Command mode is left only when the application runs.
    QCOMPARE(Frames(device, channel::kCodeLeaveCommandMode) > 0, mode != 1);
    UnregisterSerialPortAlias(number);
  }

  void downloadFromDetectionToSuccess() {
    // The device runs application 0: the download resets it into its boot loader first.
    sim::VirtualDevice device;
    QVERIFY(device.Start());
    WindowFixture f;
    QVERIFY(f.Open());
    QVERIFY(device.LinkAs(f.Path("ports").toStdString(), 3) == 3);
    f.Click("DetectDevice");
    f.Click("UpdateFirmwareInfoButton");
    QVERIFY(f.WaitIdle());
    QTRY_COMPARE(ComboText(f, "DownLoadAppCombo"), QStringLiteral("App0"));

    QByteArray image(20000 + 3, Qt::Uninitialized);  // not a whole number of packets or words
    for (char& byte : image) byte = static_cast<char>(QRandomGenerator::global()->generate());
    QVERIFY(WindowFixture::WriteFile(f.Path("fw.bin"), image));
    f.nextChoice = f.Path("fw.bin");
    f.Click("PathButton");
    ShowCounter downloading(f.Control("DownloadingInfoLable"));
    f.Click("StartDownloadButton");
    QVERIFY(f.WaitIdle());
    QTRY_VERIFY(f.Control("DetectDevice")->isEnabled() &&
                f.Control("StartDownloadButton")->isEnabled());

    const sim::DeviceStats stats = device.stats();
    QCOMPARE(stats.resets, std::uint64_t{1});
    QCOMPARE(stats.imagesStored, std::uint64_t{1});
    QCOMPARE(stats.storedPartition, 1u);
    QVERIFY(stats.storedImage == std::vector<std::uint8_t>(image.begin(), image.end()));
    const auto size = static_cast<std::int32_t>(image.size());
    QCOMPARE(ControlText(f.Control("FileSize")), Message(10417, {size}));
    QCOMPARE(ControlText(f.Control("FileVerifyNum")), Message(10418, {stats.storedChecksum}));
    QCOMPARE(ControlText(f.Control("DownloadProgressText")), Message(10419, {100.0}));
    auto* progress = f.Control<QProgressBar>("DownloadProgress");
    QCOMPARE(progress->maximum(), size);
    QCOMPARE(progress->value(), size);
    QCOMPARE(downloading.shows, 1);
    QVERIFY(!f.Control("DownloadingInfoLable")->isVisible());
    QString expectedLog = Message(10405) + Message(10421, {std::uint32_t{0x52414452}}) +
                          Message(10415) + Message(10416);
    QCOMPARE(f.Log(), expectedLog.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  }

  void closingDuringADownloadStopsTheTransferAndEnds() {
    // The boot loader runs, so the transfer starts at once; small packets, each answered late,
    // keep it going for seconds.
    sim::DeviceOptions options;
    options.runningMode = 1;
    options.packetLimit = 64;
    options.turnaroundUs = 2000;
    sim::VirtualDevice device(options);
    QVERIFY(device.Start());
    WindowFixture f;
    QVERIFY(f.Open());
    QVERIFY(device.LinkAs(f.Path("ports").toStdString(), 6) == 6);
    f.Click("DetectDevice");
    f.Click("UpdateFirmwareInfoButton");
    QVERIFY(f.WaitIdle());
    QVERIFY(f.window->State().bootLoader.load() != 0);
    QVERIFY(WindowFixture::WriteFile(f.Path("fw.bin"), QByteArray(64 * 1024, '\x3c')));
    f.nextChoice = f.Path("fw.bin");
    f.Click("PathButton");
    QTRY_VERIFY(f.Control("StartDownloadButton")->isEnabled());
    f.Click("StartDownloadButton");
    QVERIFY(device.WaitFor([](const sim::DeviceStats& s) { return s.imageBytesReceived >= 440; },
                           std::chrono::seconds(10)));

    QElapsedTimer timer;
    timer.start();
    f.Click("CloseBtn");
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(f.window->IsClosed());
    QVERIFY(!f.window->IsOperationRunning());
    // No packet after the stop, no image stored, no success reported.
    const std::uint64_t packets = Frames(device, 99);
    QTest::qWait(200);
    QCOMPARE(Frames(device, 99), packets);
    QVERIFY(packets < 64 * 1024 / 44);
    QCOMPARE(device.stats().imagesStored, std::uint64_t{0});
    QVERIFY(!f.Log().contains(Message(10416).trimmed()));
    const int reopened = open(device.slavePath().c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(reopened >= 0);
    QCOMPARE(flock(reopened, LOCK_EX | LOCK_NB), 0);
    close(reopened);
  }

  void stopEndsTheDownloadAtItsNextPacketAndTheNextStartRunsWhole() {
    // As closing during a download, but the window stays: the boot loader runs, small packets each
    // answered late keep the transfer going for seconds.
    sim::DeviceOptions options;
    options.runningMode = 1;
    options.packetLimit = 64;
    options.turnaroundUs = 2000;
    sim::VirtualDevice device(options);
    QVERIFY(device.Start());
    WindowFixture f;
    QVERIFY(f.Open());
    QVERIFY(device.LinkAs(f.Path("ports").toStdString(), 6) == 6);
    f.Click("DetectDevice");
    f.Click("UpdateFirmwareInfoButton");
    QVERIFY(f.WaitIdle());
    QByteArray image(24 * 1024, Qt::Uninitialized);
    for (char& byte : image) byte = static_cast<char>(QRandomGenerator::global()->generate());
    QVERIFY(WindowFixture::WriteFile(f.Path("fw.bin"), image));
    f.nextChoice = f.Path("fw.bin");
    f.Click("PathButton");
    QTRY_VERIFY(f.Control("StartDownloadButton")->isEnabled());
    f.Click("StartDownloadButton");
    QVERIFY(f.Control("StopDownloadButton")->isEnabled());
    QVERIFY(device.WaitFor([](const sim::DeviceStats& s) { return s.imageBytesReceived >= 440; },
                           std::chrono::seconds(10)));

    // Speed and time left beside the percent while it runs.
    const QRegularExpression running(
        QStringLiteral(R"(^\d+(\.\d+)? (B|KiB|MiB)/s, \d+:\d\d left$)"));
    QTRY_VERIFY2(running.match(ControlText(f.Control("DownloadSpeedText"))).hasMatch(),
                 qPrintable(ControlText(f.Control("DownloadSpeedText"))));
    QVERIFY(f.Control("DownloadingInfoLable")->isVisible());
    const QStringList placed = Placement(f.window.get());
    f.Click("StopDownloadButton");
    QCOMPARE(f.window->State().stopRequest.load(), 1);
    QVERIFY(!f.Control("StopDownloadButton")->isVisible());
    QVERIFY(f.Control("StartDownloadButton")->isVisible());
    // A rate and a time left no longer hold.
    QCOMPARE(ControlText(f.Control("DownloadSpeedText")), QString());
    QVERIFY(f.WaitIdle(3000));
    QTRY_VERIFY(f.Control("StartDownloadButton")->isEnabled());
    QVERIFY(!f.Control("StopDownloadButton")->isEnabled());
    // Progress queued before the stop has been applied by now and did not bring them back; and
    // with Stop and the downloading label gone, everything else stays where it was.
    QVERIFY(!f.Control("DownloadingInfoLable")->isVisible());
    QCOMPARE(ControlText(f.Control("DownloadSpeedText")), QString());
    QCOMPARE(Placement(f.window.get()), placed);
    // No packet after the stop, nothing stored, no success, and the log says why it ended.
    const std::uint64_t packets = Frames(device, 99);
    QTest::qWait(200);
    QCOMPARE(Frames(device, 99), packets);
    QVERIFY(packets < 24 * 1024 / 44);
    QCOMPARE(device.stats().imagesStored, std::uint64_t{0});
    QTRY_VERIFY2(f.Log().endsWith(QStringLiteral("Download stopped by the user.\n")),
                 qPrintable(f.Log()));
    QVERIFY(!f.Log().contains(Message(10416).trimmed()));

    // The request still set does not keep the user's next query from running.
    const std::uint64_t asked = Frames(device, 101);
    f.Click("UpdateFirmwareInfoButton");
    QVERIFY(f.WaitIdle());
    QCOMPARE(Frames(device, 101), asked + 1);
    QTRY_VERIFY(f.Control("StartDownloadButton")->isEnabled());

    // The next Start clears the request, offers Stop again and stores the whole image.
    f.Click("StartDownloadButton");
    QVERIFY(f.Control("StopDownloadButton")->isVisible());
    QVERIFY(f.Control("StopDownloadButton")->isEnabled());
    QVERIFY(f.WaitIdle());
    QTRY_VERIFY(!f.Control("StopDownloadButton")->isEnabled());
    QCOMPARE(device.stats().imagesStored, std::uint64_t{1});
    QVERIFY(device.stats().storedImage == std::vector<std::uint8_t>(image.begin(), image.end()));
    QTRY_VERIFY(f.Log().endsWith(Message(10416).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
    // Once done, the average rate alone.
    const QRegularExpression rate(QStringLiteral(R"(^\d+(\.\d+)? (B|KiB|MiB)/s$)"));
    QVERIFY2(rate.match(ControlText(f.Control("DownloadSpeedText"))).hasMatch(),
             qPrintable(ControlText(f.Control("DownloadSpeedText"))));
  }

  void baudRateIsTheWindowsTextWhenTheOperationStarts() {
    sim::DeviceOptions options;
    options.faults.push_back(sim::Fault::Delay(100));  // keeps the query running a while
    sim::VirtualDevice device(options);
    QVERIFY(device.Start());
    WindowFixture f;
    QVERIFY(f.Open());
    QVERIFY(device.LinkAs(f.Path("ports").toStdString(), 7) == 7);
    f.Click("DetectDevice");
    QVERIFY(SelectPort(f, QStringLiteral("COM7")));
    auto* baud = f.Control<QComboBox>("Baudrate");
    baud->setFocus();
    baud->lineEdit()->selectAll();
    QTest::keyClicks(baud, QStringLiteral("921600"));
    f.Click("UpdateFirmwareInfoButton");
    // Changed while the query runs: the running operation keeps the rate it started with.
    QVERIFY(f.window->IsOperationRunning());
    baud->lineEdit()->selectAll();
    QTest::keyClicks(baud, QStringLiteral("9600"));
    QVERIFY(f.WaitIdle());
    QCOMPARE(device.stats().baud, 921600u);
    QTRY_VERIFY(ControlText(f.Control("DeviceId")).contains(QStringLiteral("0x52414452")));
  }

  void operationNoteBoxes_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("message");
    QTest::newRow("no port") << "no port" << 10403;
    QTest::newRow("port busy") << "busy" << 10404;
    QTest::newRow("empty file") << "empty file" << 10410;
    QTest::newRow("no partition") << "no partition" << 10411;
  }
  void operationNoteBoxes() {
    QFETCH(QString, failure);
    QFETCH(int, message);
    sim::VirtualDevice device;
    QVERIFY(device.Start());
    WindowFixture f;
    QVERIFY(f.Open());
    if (failure != QLatin1String("no port")) {
      QVERIFY(device.LinkAs(f.Path("ports").toStdString(), 3) == 3);
    }
    f.Click("DetectDevice");
    QVERIFY(WindowFixture::WriteFile(f.Path("fw.bin"), failure == QLatin1String("empty file")
                                                           ? QByteArray()
                                                           : QByteArray(256, 'x')));
    f.nextChoice = f.Path("fw.bin");
    f.Click("PathButton");
    f.window->State().partitionTag = failure == QLatin1String("no partition") ? 0 : 1;
    // Another program holds the port.
    pid_t holder = -1;
    struct Reap {
      pid_t& pid;
      ~Reap() {
        if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
      }
    } reap{holder};
    if (failure == QLatin1String("busy")) {
      int ready[2];
      QVERIFY(pipe(ready) == 0);
      holder = fork();
      QVERIFY(holder >= 0);
      if (holder == 0) {
        close(ready[0]);
        const int fd = open(device.slavePath().c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();  // until killed
        _exit(0);
      }
      close(ready[1]);
      char ok = 0;
      QCOMPARE(read(ready[0], &ok, 1), ssize_t{1});
      close(ready[0]);
      QCOMPARE(ok, 'y');
    }
    if (failure == QLatin1String("no port")) {
      // Start is disabled without a port list; the query meets the same check.
      f.Click("UpdateFirmwareInfoButton");
    } else {
      f.Click("StartDownloadButton");
    }
    QMessageBox* box = test::WaitForBox(kNoteBoxName);
    QVERIFY(box);
    QCOMPARE(box->text(), Message(static_cast<std::uint16_t>(message)));
    QCOMPARE(box->windowTitle(), Message(10001));
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QCOMPARE(box->parentWidget(), f.window.get());
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
    test::PressOk(box);
    QVERIFY(f.WaitIdle());
    QTRY_VERIFY(f.Control("DetectDevice")->isEnabled());
    QTRY_VERIFY(f.Control("StartDownloadButton")->isEnabled());
    // Nothing reached the image stage: no announcement, no packet.
    QCOMPARE(Frames(device, 98) + Frames(device, 99), std::uint64_t{0});
    if (holder > 0) {
      // After the note, the log names the cause as the command line does.
      QTRY_VERIFY(f.Log().contains(QStringLiteral("port is in use by another program, held by process %1")
                                       .arg(holder)));
    }
  }

  void eachVariantStartsItsProtocolAlone_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("personality");
    QTest::addColumn<QString>("baud");
    QTest::newRow("0: command, without the information controls")
        << 0 << static_cast<int>(sim::PersonalityKind::kCommandChannel) << "256000";
    QTest::newRow("2: device-requested, through 102")
        << 2 << static_cast<int>(sim::PersonalityKind::kCommandChannel) << "9600";
    QTest::newRow("3: pushed packets")
        << 3 << static_cast<int>(sim::PersonalityKind::kPushLoader) << "9600";
  }
  void eachVariantStartsItsProtocolAlone() {
    QFETCH(int, variant);
    QFETCH(int, personality);
    QFETCH(QString, baud);
    sim::DeviceOptions options;
    options.personality = static_cast<sim::PersonalityKind>(personality);
    sim::VirtualDevice device(options);
    QVERIFY(device.Start());
    WindowFixture f;
    QVERIFY(f.Open(test::kDefaultConfig, variant));
    QVERIFY(device.LinkAs(f.Path("ports").toStdString(), 4) == 4);
    // The skin's rate is the command protocol's; a loader variant starts at its own.
    QCOMPARE(ControlText(f.Control("Baudrate")), baud);
    QCOMPARE(f.Control("UpdateFirmwareInfoButton")->isVisible(), false);
    f.Click("DetectDevice");
    QByteArray image(5000 + 1, Qt::Uninitialized);
    for (char& byte : image) byte = static_cast<char>(QRandomGenerator::global()->generate());
    QVERIFY(WindowFixture::WriteFile(f.Path("fw.bin"), image));
    f.nextChoice = f.Path("fw.bin");
    f.Click("PathButton");
    // Without the query's controls the partition cannot be chosen in this variant.
    f.window->State().partitionTag = 1;
    f.Click("StartDownloadButton");
    QVERIFY(f.WaitIdle());
    QTRY_VERIFY(f.Control("StartDownloadButton")->isEnabled());

    const sim::DeviceStats stats = device.stats();
    QCOMPARE(stats.imagesStored, std::uint64_t{1});
    QVERIFY(stats.storedImage == std::vector<std::uint8_t>(image.begin(), image.end()));
    QCOMPARE(stats.baud, baud.toUInt());
    // Start runs the download alone: no firmware question was asked.
    QCOMPARE(Frames(device, 101) + Frames(device, 97), std::uint64_t{0});
    QVERIFY2(f.Log().endsWith(Message(10416).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))),
             qPrintable(f.Log()));
  }

  void aTypeOutsideTheTableTalksToNoDevice() {
    sim::VirtualDevice device;
    QVERIFY(device.Start());
    WindowFixture f;
    QVERIFY(f.Open());
    QVERIFY(device.LinkAs(f.Path("ports").toStdString(), 9) == 9);
    f.Click("DetectDevice");
    // Neither the query (the job's plan without a protocol) nor a download: the frame alone.
    QCOMPARE(f.window->ThreadFunc(7), 0);
    QVERIFY(f.WaitIdle());
    QTRY_VERIFY(f.Control("StartDownloadButton")->isEnabled());
    QCOMPARE(device.stats().bytesIn, std::uint64_t{0});
    QCOMPARE(f.Log(), QString());
  }

  void failureEndsTheLogWithTheHint_data() {
    QTest::addColumn<bool>("query");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("lines");  // the operation's last lines, then the hint; %1 the port
    // As `vid-arer-sim --fault silence`: the device never answers.
    QTest::newRow("silent device, query, English")
        << true << "ENG"
        << Message(10405) + Message(10406) + Message(10407) +
               "Hint: no answer within 3.5 s at 256000 baud on %1: check power, cable, baud rate, "
               "another loader\r\n";
    // The hint is built in English; its prefix follows the window's language.
    QTest::newRow("refused packet, download, simplified Chinese")
        << false << "CHS"
        << Message(10415) + Message(10414, {std::uint32_t{1}, std::uint32_t{7}}) +
               QString::fromUtf8("提示：") +
               "the device on %1 refused the transfer after 1 packets: check the image, and the "
               "line for noise at 256000 baud\r\n";
  }
  void failureEndsTheLogWithTheHint() {
    QFETCH(bool, query);
    QFETCH(QString, language);
    QFETCH(QString, lines);
    sim::DeviceOptions options;
    options.runningMode = 1;
    if (query) {
      options.faults.push_back(sim::Fault::Silence());
    } else {
      options.refusePacket = sim::Refusal{1, 7};
      options.packetLimit = 64;
    }
    sim::VirtualDevice device(options);
    QVERIFY(device.Start());
    WindowFixture f;
    QVERIFY(f.Open(test::kDefaultConfig, 1, language));
    QVERIFY(device.LinkAs(f.Path("ports").toStdString(), 8) == 8);
    f.Click("DetectDevice");
    if (query) {
      f.Click("UpdateFirmwareInfoButton");
    } else {
      QVERIFY(WindowFixture::WriteFile(f.Path("fw.bin"), QByteArray(1000, '\x5a')));
      f.nextChoice = f.Path("fw.bin");
      f.Click("PathButton");
      f.window->State().bootLoader = 1;
      f.window->State().partitionTag = 1;
      f.Click("StartDownloadButton");
    }
    QVERIFY(f.WaitIdle());
    QTRY_VERIFY(f.Control("DetectDevice")->isEnabled());
    const QString expected = lines.arg(QStringLiteral("COM8")).replace(QStringLiteral("\r\n"),
                                                                       QStringLiteral("\n"));
    QVERIFY2(f.Log().endsWith(expected), qPrintable(f.Log()));
    // One hint, once.
    const QString hint = expected.section(QLatin1Char('\n'), -2, -2);
    QCOMPARE(f.Log().count(hint), 1);
    QCOMPARE(device.stats().imagesStored, std::uint64_t{0});
    // In a window as narrow as it goes, the hint is wider than the log; it wraps, read whole
    // without scrolling sideways.
    f.window->resize(f.window->minimumSizeHint().width(), f.window->height());
    auto* log = f.Control<QPlainTextEdit>("DownloadInfoNewEdit");
    QTRY_VERIFY(log->fontMetrics().horizontalAdvance(hint) > log->viewport()->width());
    QTRY_VERIFY(log->document()->lastBlock().previous().layout()->lineCount() > 1);
    QCOMPARE(log->horizontalScrollBar()->maximum(), 0);
    // Nor does a rate stay for a download that failed.
    QCOMPARE(ControlText(f.Control("DownloadSpeedText")), QString());
  }

  void closingWhileTheDeviceIsSlowWaitsForTheQueryOnly() {
    sim::DeviceOptions options;
    options.faults.push_back(sim::Fault::Delay(300));
    sim::VirtualDevice device(options);
    QVERIFY(device.Start());
    WindowFixture f;
    QVERIFY(f.Open());
    QVERIFY(device.LinkAs(f.Path("ports").toStdString(), 2) == 2);
    f.Click("DetectDevice");
    f.Click("UpdateFirmwareInfoButton");
    QVERIFY(device.WaitFor([](const sim::DeviceStats& s) { return s.bytesIn > 0; },
                           std::chrono::seconds(5)));
    QElapsedTimer timer;
    timer.start();
    f.Click("CloseBtn");
    // The query runs to its end (each answer 300 ms late), then the port is released.
    QVERIFY(f.window->IsClosed());
    QVERIFY(!f.window->IsOperationRunning());
    QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
    const int reopened = open(device.slavePath().c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(reopened >= 0);
    QCOMPARE(flock(reopened, LOCK_EX | LOCK_NB), 0);
    close(reopened);
  }
};

VID_UI_TEST_MAIN(WindowDeviceTest)
#include "window_device_test.moc"
