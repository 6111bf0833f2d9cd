// The window's event sink: queue, coalescing, drain and note boxes.
#include "ui/event_sink.h"

#include <QComboBox>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QTime>

#include "ui/controls.h"
#include "ui/message_box.h"

namespace vid {
namespace {

// Consecutive log texts are joined into one append up to this many characters.
constexpr std::size_t kMaxJoinedLog = 64 * 1024;

std::size_t Index(Control control) {
  return static_cast<std::size_t>(control);
}

}  // namespace

QString StampLogLines(const QString& text, bool atLineStart, const QString& stamp) {
  QString stamped;
  stamped.reserve(text.size() + stamp.size());
  bool lineStart = atLineStart;
  for (QChar c : text) {
    if (lineStart) stamped += stamp;
    stamped += c;
    lineStart = c == QLatin1Char('\n');
  }
  return stamped;
}

WindowEventSink::WindowEventSink(EventTargets targets, QObject* parent)
    : QObject(parent), targets_(targets) {}

WindowEventSink::~WindowEventSink() {
  Shutdown();
}

void WindowEventSink::AppendLog(const std::u16string& text) {
  Push(Event{Kind::kAppendLog, {}, text, 0, nullptr}, std::nullopt);
}

void WindowEventSink::ScrollLogToEnd() {
  Push(Event{Kind::kScrollLogToEnd, {}, {}, 0, nullptr}, std::nullopt);
}

void WindowEventSink::SetControlText(Control control, const std::u16string& text) {
  Push(Event{Kind::kSetText, control, text, 0, nullptr}, Index(control));
}

void WindowEventSink::SetControlVisible(Control control, bool on) {
  Push(Event{Kind::kSetVisible, control, {}, on, nullptr}, std::nullopt);
}

void WindowEventSink::SetControlEnabled(Control control, bool on) {
  Push(Event{Kind::kSetEnabled, control, {}, on, nullptr}, std::nullopt);
}

void WindowEventSink::SetProgressRange(int max) {
  Push(Event{Kind::kSetRange, {}, {}, max, nullptr}, std::nullopt);
}

void WindowEventSink::SetProgressValue(int value) {
  Push(Event{Kind::kSetValue, {}, {}, value, nullptr}, kValueSlot);
}

void WindowEventSink::ClearPartitionList() {
  Push(Event{Kind::kClearPartitions, {}, {}, 0, nullptr}, std::nullopt);
}

void WindowEventSink::AddPartitionItem(const std::u16string& text, std::uintptr_t tag) {
  Push(Event{Kind::kAddPartition, {}, text, static_cast<std::int64_t>(tag), nullptr}, std::nullopt);
}

void WindowEventSink::SelectFirstPartition() {
  Push(Event{Kind::kSelectFirstPartition, {}, {}, 0, nullptr}, std::nullopt);
}

void WindowEventSink::ShowNoteBox(const std::u16string& text) {
  auto ticket = std::make_shared<NoteTicket>();
  Push(Event{Kind::kNoteBox, {}, text, 0, ticket}, std::nullopt);
  std::unique_lock lock(mutex_);
  noteClosed_.wait(lock, [&] { return ticket->closed || shutdown_; });
}

void WindowEventSink::Push(Event event, std::optional<std::size_t> slot) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    ++stats_.raised;
    if (slot) {
      const std::uint64_t queued = slotSeq_[*slot];
      if (queued != 0 && queued > barrierSeq_ && queued - 1 >= frontSeq_) {
        queue_[queued - 1 - frontSeq_] = std::move(event);
        return;
      }
    }
    queue_.push_back(std::move(event));
    const std::uint64_t seq = nextSeq_++;
    if (slot) {
      slotSeq_[*slot] = seq + 1;
    } else {
      barrierSeq_ = seq + 1;
    }
    if (!wakePending_) wakePending_ = wake = true;
  }
  if (wake) QMetaObject::invokeMethod(this, &WindowEventSink::Drain, Qt::QueuedConnection);
}

bool WindowEventSink::HasPending() const {
  std::lock_guard lock(mutex_);
  return !shutdown_ && (wakePending_ || !queue_.empty());
}

void WindowEventSink::Drain() {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t applied = 0;
  bool again = false;
  std::uint64_t end = 0;
  {
    // Only what is queued now: later events wait for the next drain and coalesce meanwhile.
    std::lock_guard lock(mutex_);
    end = nextSeq_;
  }
  for (;;) {
    Event event;
    {
      std::lock_guard lock(mutex_);
      if (shutdown_ || queue_.empty()) {
        wakePending_ = false;
        break;
      }
      if (frontSeq_ >= end) {
        again = true;  // wakePending_ stays set: the posted drain takes the rest
        break;
      }
      event = std::move(queue_.front());
      queue_.pop_front();
      ++frontSeq_;
      ++applied;
      while (event.kind == Kind::kAppendLog && !queue_.empty() && frontSeq_ < end &&
             queue_.front().kind == Kind::kAppendLog && event.text.size() < kMaxJoinedLog) {
        event.text += queue_.front().text;
        queue_.pop_front();
        ++frontSeq_;
        ++applied;
      }
    }
    Apply(event);
    if (std::chrono::steady_clock::now() - start >= budget_) {
      std::lock_guard lock(mutex_);
      // The flag stays set while a drain is posted, so pushers do not post another.
      again = !shutdown_ && !queue_.empty();
      wakePending_ = again;
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    stats_.applied += applied;
    stats_.longestDrain = std::max<std::chrono::nanoseconds>(
        stats_.longestDrain, std::chrono::steady_clock::now() - start);
  }
  if (again) QMetaObject::invokeMethod(this, &WindowEventSink::Drain, Qt::QueuedConnection);
}

void WindowEventSink::Apply(Event& event) {
  const auto text = [&] { return QString::fromStdU16String(event.text); };
  QWidget* control = targets_.controls[Index(event.control)];
  switch (event.kind) {
    case Kind::kAppendLog:
      if (timestamps_ && targets_.log) {
        const QString last = targets_.log->document()->lastBlock().text();
        const QString stamp =
            QTime::currentTime().toString(QStringLiteral("[HH:mm:ss.zzz] "));
        LogAppend(targets_.log, StampLogLines(text(), last.isEmpty(), stamp));
      } else {
        LogAppend(targets_.log, text());
      }
      break;
    case Kind::kScrollLogToEnd:
      LogScrollLines(targets_.log, LogLineCount(targets_.log));
      break;
    case Kind::kSetText:
      vid::SetControlText(control, text());
      break;
    case Kind::kSetVisible:
      vid::SetControlVisible(control, event.number != 0);
      break;
    case Kind::kSetEnabled:
      vid::SetControlEnabled(control, event.number != 0);
      break;
    case Kind::kSetRange:
      ProgressSetMax(targets_.progress, static_cast<int>(event.number));
      break;
    case Kind::kSetValue:
      ProgressSetValue(targets_.progress, static_cast<int>(event.number));
      break;
    case Kind::kNoteBox:
      OpenNote(event.ticket, event.text);
      break;
    case Kind::kClearPartitions:
      ComboRemoveAll(targets_.partitions);
      break;
    case Kind::kAddPartition:
      ComboAdd(targets_.partitions, text(), static_cast<std::uintptr_t>(event.number));
      break;
    case Kind::kSelectFirstPartition:
      ComboSelect(targets_.partitions, 0);
      break;
  }
}

void WindowEventSink::OpenNote(const std::shared_ptr<NoteTicket>& ticket,
                               const std::u16string& text) {
  QMessageBox* box = OpenNoteBox(targets_.owner, QString::fromStdU16String(text), [this, ticket] {
    CloseTicket(ticket);
    std::erase_if(boxes_, [&](const auto& entry) { return entry.second == ticket; });
  });
  boxes_.emplace_back(box, ticket);
}

void WindowEventSink::CloseTicket(const std::shared_ptr<NoteTicket>& ticket) {
  {
    std::lock_guard lock(mutex_);
    ticket->closed = true;
  }
  noteClosed_.notify_all();
}

void WindowEventSink::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_ && boxes_.empty()) return;
    shutdown_ = true;
    queue_.clear();
    frontSeq_ = nextSeq_;
  }
  noteClosed_.notify_all();
  // Closing a box runs its finish handler, which edits boxes_: work on a copy.
  const auto boxes = std::move(boxes_);
  boxes_.clear();
  for (const auto& [box, ticket] : boxes) {
    if (box) box->close();
  }
}

bool WindowEventSink::IsShutDown() const {
  std::lock_guard lock(mutex_);
  return shutdown_;
}

void WindowEventSink::SetDrainBudget(std::chrono::microseconds budget) {
  std::lock_guard lock(mutex_);
  budget_ = budget;
}

WindowEventSink::Stats WindowEventSink::GetStats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::vector<QMessageBox*> WindowEventSink::OpenBoxes() const {
  std::vector<QMessageBox*> open;
  for (const auto& entry : boxes_) {
    if (entry.first) open.push_back(entry.first);
  }
  return open;
}

}  // namespace vid
