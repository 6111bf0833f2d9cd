// The window's event sink against a worker thread: order, coalescing, yielding to the event loop,
// note boxes that block the worker, and shutdown while a worker waits.
#include "ui/event_sink.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "resources/message_table.h"
#include "ui/controls.h"
#include "ui/message_box.h"
#include "ui_test_support.h"

using namespace vid;

namespace {

std::size_t At(Control control) {
  return static_cast<std::size_t>(control);
}

// The controls an operation changes, in a plain widget, and a trace of what reached them.
struct Fixture {
  QWidget owner;
  QPlainTextEdit* log = new QPlainTextEdit(&owner);
  QProgressBar* progress = new QProgressBar(&owner);
  QComboBox* partitions = new QComboBox(&owner);
  QLabel* progressText = new QLabel(&owner);
  QPushButton* start = new QPushButton(&owner);
  QStringList trace;
  std::unique_ptr<WindowEventSink> sink;

  Fixture() {
    log->setReadOnly(true);
    progress->setRange(0, 1000000);
    EventTargets targets;
    targets.owner = &owner;
    targets.log = log;
    targets.progress = progress;
    targets.partitions = partitions;
    targets.controls[At(Control::kDownloadProgressText)] = progressText;
    targets.controls[At(Control::kStartDownloadButton)] = start;
    sink = std::make_unique<WindowEventSink>(targets);
    QObject::connect(progress, &QProgressBar::valueChanged,
                     [this](int v) { trace << QStringLiteral("value %1").arg(v); });
    QObject::connect(log->document(), &QTextDocument::contentsChange, [this](int, int, int added) {
      if (added > 0) trace << QStringLiteral("log");
    });
  }
};

// Runs body (which never blocks) on a worker thread while the event loop runs, then joins it.
bool RunOnWorker(const std::function<void()>& body, int timeoutMs = 20000) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body();
    done = true;
  });
  const bool finished = QTest::qWaitFor([&] { return done.load(); }, timeoutMs);
  worker.join();
  return finished;
}

// A worker thread that never outlives the test: on the way out (a failed check included) the sink
// shuts down first, which releases a worker waiting for a note box, then the thread is joined.
class ScopedWorker {
 public:
  ScopedWorker(WindowEventSink& sink, std::function<void()> body)
      : sink_(sink), thread_(std::move(body)) {}
  ~ScopedWorker() {
    sink_.Shutdown();
    Join();
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  WindowEventSink& sink_;
  std::thread thread_;
};

}  // namespace

class EventSinkTest : public QObject {
  Q_OBJECT

 private slots:
  void eventsTakeEffectInOrderOnTheWindowThread() {
    Fixture f;
    QVERIFY(RunOnWorker([&] {
      f.sink->SetControlEnabled(Control::kStartDownloadButton, false);
      f.sink->ClearPartitionList();
      f.sink->AddPartitionItem(u"App0", 1);
      f.sink->AddPartitionItem(u"Unknown", 0x80000000u);
      f.sink->SelectFirstPartition();
      f.sink->SetProgressRange(200);
      f.sink->AppendLog(u"first\r\n");
      f.sink->SetProgressValue(100);
      f.sink->AppendLog(u"second\r\n");
      f.sink->SetControlText(Control::kDownloadProgressText, u"Download Progress: 50.00%\r\n");
      f.sink->ScrollLogToEnd();
    }));
    QTRY_COMPARE_WITH_TIMEOUT(f.sink->GetStats().applied, std::uint64_t{11}, 5000);
    QCOMPARE(f.trace, (QStringList{"log", "value 100", "log"}));
    QCOMPARE(f.log->toPlainText(), QStringLiteral("first\nsecond\n"));
    QCOMPARE(f.progress->maximum(), 200);
    QCOMPARE(ControlText(f.progressText), QStringLiteral("Download Progress: 50.00%\r\n"));
    QVERIFY(!f.start->isEnabled());
    QCOMPARE(ComboCount(f.partitions), 2);
    QCOMPARE(ComboSelectedIndex(f.partitions), 0);
    QCOMPARE(ComboItemTag(f.partitions, 1), std::uintptr_t{0x80000000u});
  }

  void progressIsCoalescedButNeverOvertakesOtherEvents() {
    Fixture f;
    QVERIFY(RunOnWorker([&] {
      f.sink->AppendLog(u"Downloading\r\n");
      for (int packet = 1; packet <= 50000; ++packet) {
        f.sink->SetControlText(Control::kDownloadProgressText,
                               std::u16string(u"p") + char16_t(u'0' + packet % 10));
        f.sink->SetProgressValue(packet);
      }
      f.sink->AppendLog(u"Download successful! \r\n");
      f.sink->SetProgressValue(50001);
    }));
    QTRY_COMPARE_WITH_TIMEOUT(f.progress->value(), 50001, 5000);
    const auto stats = f.sink->GetStats();
    QCOMPARE(stats.raised, std::uint64_t{100003});
    // The window applied far fewer updates than the worker raised...
    QVERIFY2(stats.applied < stats.raised / 10, qPrintable(QString::number(stats.applied)));
    // ...and every value it showed came in its place: the last value of the packet loop lands
    // before the success line, the one raised after it lands after it.
    QVERIFY(f.trace.size() >= 4);
    QCOMPARE(f.trace.front(), QStringLiteral("log"));
    QCOMPARE(f.trace.mid(f.trace.size() - 3), (QStringList{"value 50000", "log", "value 50001"}));
    QCOMPARE(ControlText(f.progressText), QStringLiteral("p0"));
  }

  void aFloodNeverHoldsTheEventLoopLongerThanTheBudget() {
    Fixture f;
    f.sink->SetDrainBudget(std::chrono::milliseconds(5));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    // Log lines interleaved with progress: nothing coalesces, every event is applied.
    QVERIFY(RunOnWorker([&] {
      for (int i = 0; i < 40000; ++i) {
        f.sink->AppendLog(u"line\r\n");
        f.sink->SetProgressValue(i);
      }
    }));
    QTRY_COMPARE_WITH_TIMEOUT(f.sink->GetStats().applied, std::uint64_t{80000}, 20000);
    const auto stats = f.sink->GetStats();
    QVERIFY2(ticks > 5, qPrintable(QString::number(ticks)));
    // One event never takes long, so a drain ends close to its budget.
    QVERIFY2(stats.longestDrain < std::chrono::milliseconds(50),
             qPrintable(QString::number(stats.longestDrain.count() / 1000)));
    QCOMPARE(LogLineCount(f.log), 40001);
  }

  void noteBoxBlocksTheWorkerUntilClosed() {
    Fixture f;
    std::atomic<bool> returned{false};
    ScopedWorker worker(*f.sink, [&] {
      f.sink->AppendLog(u"before\r\n");
      f.sink->ShowNoteBox(u"Port No. cannot be NULL!");
      returned = true;
      f.sink->AppendLog(u"after\r\n");
    });
    QMessageBox* box = test::WaitForBox(kNoteBoxName);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Port No. cannot be NULL!"));
    std::u16string caption;
    QVERIFY(LoadMessageText(10001, caption));
    QCOMPARE(box->windowTitle(), QString::fromStdU16String(caption));
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    QCOMPARE(box->parentWidget(), &f.owner);
    QTest::qWait(50);
    QVERIFY(!returned);
    QCOMPARE(f.log->toPlainText(), QStringLiteral("before\n"));
    test::PressOk(box);
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
    worker.Join();
    QTRY_COMPARE_WITH_TIMEOUT(f.log->toPlainText(), QStringLiteral("before\nafter\n"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(f.sink->OpenBoxes().empty(), 5000);
  }

  void shutdownReleasesAWaitingWorkerAndDropsLaterEvents() {
    Fixture f;
    std::atomic<int> stage{0};
    ScopedWorker worker(*f.sink, [&] {
      f.sink->ShowNoteBox(u"Failed to open the port device!");
      stage = 1;
      f.sink->AppendLog(u"dropped\r\n");
      // A later note must not block a worker that runs on after the window went.
      f.sink->ShowNoteBox(u"Bin file error!");
      stage = 2;
    });
    QMessageBox* box = test::WaitForBox(kNoteBoxName);
    QVERIFY(box);
    const QPointer<QMessageBox> watched(box);
    f.sink->Shutdown();
    QVERIFY(f.sink->IsShutDown());
    QVERIFY(!watched || !watched->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(stage.load(), 2, 5000);
    worker.Join();
    QCoreApplication::processEvents();
    QVERIFY(f.log->toPlainText().isEmpty());
    QVERIFY(test::VisibleBoxes(kNoteBoxName).isEmpty());
  }
};

VID_UI_TEST_MAIN(EventSinkTest)
#include "event_sink_test.moc"
