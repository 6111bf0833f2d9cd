// The window's event sink: the worker raises window-update events from its thread; they are queued
// and take effect on the window's thread in the order raised.
//
// Delivery: one mutex-protected queue; the first event after the queue ran dry posts one queued
// call that drains it. A drain applies events for at most its time budget and then yields to the
// event loop (posting itself again), so a flood of events never freezes the window. Consecutive log
// appends are applied as one append.
//
// Coalescing: a label text or a progress value replaces the still-queued one of the same target,
// unless an event of another kind was queued after it (then order would change): a download that
// raises "progress value, progress text" per packet costs the window one update per drain, however
// many packets it sent.
//
// Note boxes: ShowNoteBox blocks the worker until the user closes the box. Shutdown() (on the
// window thread) closes the open boxes, releases every waiting worker and drops all further events,
// so a window that closes while the worker waits never deadlocks.
#pragma once

#include <QObject>
#include <QString>
#include <QPointer>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/operation.h"

class QComboBox;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QWidget;

namespace vid {

// text with stamp put before each line's first character: at its start when atLineStart, and after
// every line end ("\n", so CR LF too) that is followed by more text.
QString StampLogLines(const QString& text, bool atLineStart, const QString& stamp);

// Where the events take effect. Null members are skipped.
struct EventTargets {
  QWidget* owner = nullptr;  // owns the note boxes
  QPlainTextEdit* log = nullptr;
  QProgressBar* progress = nullptr;
  QComboBox* partitions = nullptr;
  std::array<QWidget*, kControlNameCount> controls{};  // indexed by Control
};

class WindowEventSink final : public QObject, public IOperationEvents {
  Q_OBJECT

 public:
  struct Stats {
    std::uint64_t raised = 0;   // events handed in (coalesced ones included)
    std::uint64_t applied = 0;  // events that took effect
    std::chrono::nanoseconds longestDrain{0};
  };

  explicit WindowEventSink(EventTargets targets, QObject* parent = nullptr);
  ~WindowEventSink() override;

  // IOperationEvents, from any thread but the window's (ShowNoteBox would wait for itself).
  void AppendLog(const std::u16string& text) override;
  void ScrollLogToEnd() override;
  void SetControlText(Control control, const std::u16string& text) override;
  void SetControlVisible(Control control, bool on) override;
  void SetControlEnabled(Control control, bool on) override;
  void SetProgressRange(int max) override;
  void SetProgressValue(int value) override;
  void ShowNoteBox(const std::u16string& text) override;
  void ClearPartitionList() override;
  void AddPartitionItem(const std::u16string& text, std::uintptr_t tag) override;
  void SelectFirstPartition() override;

  // Window thread: closes open note boxes, releases waiting workers, drops queued and later events.
  void Shutdown();
  bool IsShutDown() const;

  // Window thread: with timestamps on, every log line appended from then on starts with the local
  // time ("[hh:mm:ss.zzz] "); off by default, as the operations' texts are shown unchanged.
  void SetLogTimestamps(bool on) { timestamps_ = on; }
  bool LogTimestamps() const { return timestamps_; }

  // The longest time one drain may apply events before it yields to the event loop.
  void SetDrainBudget(std::chrono::microseconds budget);
  Stats GetStats() const;
  // True while raised events wait to take effect (a drain is posted or running).
  bool HasPending() const;
  // Window thread: the note boxes now open.
  std::vector<QMessageBox*> OpenBoxes() const;

 private:
  enum class Kind {
    kAppendLog,
    kScrollLogToEnd,
    kSetText,
    kSetVisible,
    kSetEnabled,
    kSetRange,
    kSetValue,
    kNoteBox,
    kClearPartitions,
    kAddPartition,
    kSelectFirstPartition,
  };
  struct NoteTicket {
    bool closed = false;
  };
  struct Event {
    Kind kind;
    Control control = Control::kDetectDevice;
    std::u16string text;
    std::int64_t number = 0;  // on/off, range, value or tag
    std::shared_ptr<NoteTicket> ticket;
  };
  // Coalescing slots: one per label, one for the progress value.
  static constexpr std::size_t kSlotCount = kControlNameCount + 1;
  static constexpr std::size_t kValueSlot = kControlNameCount;

  void Push(Event event, std::optional<std::size_t> slot);
  void Drain();
  void Apply(Event& event);
  void OpenNote(const std::shared_ptr<NoteTicket>& ticket, const std::u16string& text);
  void CloseTicket(const std::shared_ptr<NoteTicket>& ticket);

  const EventTargets targets_;

  mutable std::mutex mutex_;
  std::condition_variable noteClosed_;
  std::deque<Event> queue_;
  std::uint64_t frontSeq_ = 0;  // sequence number of queue_.front()
  std::uint64_t nextSeq_ = 0;
  // Sequence number + 1 of the last queued event of each slot (0: none) and of the last event that
  // ends coalescing.
  std::array<std::uint64_t, kSlotCount> slotSeq_{};
  std::uint64_t barrierSeq_ = 0;
  bool wakePending_ = false;
  bool shutdown_ = false;
  std::chrono::microseconds budget_{8000};
  Stats stats_;

  // Window thread only.
  bool timestamps_ = false;
  std::vector<std::pair<QPointer<QMessageBox>, std::shared_ptr<NoteTicket>>> boxes_;
};

}  // namespace vid
