// Control operations over Qt widgets.
#include "ui/controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVariant>
#include <algorithm>

namespace vid {
namespace {

// The exact text of a label, which may end in line ends that the label does not show.
constexpr char kLabelTextProperty[] = "vidText";

QString WithoutTrailingLineEnds(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && (text[end - 1] == QLatin1Char('\n') || text[end - 1] == QLatin1Char('\r'))) {
    --end;
  }
  return text.left(end);
}

}  // namespace

QString ControlText(const QWidget* control) {
  if (const auto* label = qobject_cast<const QLabel*>(control)) {
    const QVariant exact = label->property(kLabelTextProperty);
    return exact.isValid() ? exact.toString() : label->text();
  }
  if (const auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (const auto* combo = qobject_cast<const QComboBox*>(control)) return combo->currentText();
  if (const auto* text = qobject_cast<const QPlainTextEdit*>(control)) return text->toPlainText();
  return QString();
}

void SetControlText(QWidget* control, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setProperty(kLabelTextProperty, text);
    label->setText(WithoutTrailingLineEnds(text));
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(text);
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    if (combo->isEditable()) combo->setEditText(text);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
    plain->setPlainText(text);
  }
}

void SetControlToolTip(QWidget* control, const QString& text) {
  if (control) control->setToolTip(text);
}

void SetControlVisible(QWidget* control, bool on) {
  if (control) control->setVisible(on);
}

void SetControlEnabled(QWidget* control, bool on) {
  if (control) control->setEnabled(on);
}

void ComboRemoveAll(QComboBox* combo) {
  if (combo) combo->clear();
}

void ComboAdd(QComboBox* combo, const QString& text, std::uintptr_t tag, const QString& toolTip) {
  if (!combo) return;
  const int selected = combo->currentIndex();
  combo->addItem(text, QVariant::fromValue<qulonglong>(tag));
  if (!toolTip.isEmpty()) combo->setItemData(combo->count() - 1, toolTip, Qt::ToolTipRole);
  if (selected < 0) combo->setCurrentIndex(-1);
}

int ComboCount(const QComboBox* combo) {
  return combo ? combo->count() : 0;
}

QString ComboItemText(const QComboBox* combo, int index) {
  return combo ? combo->itemText(index) : QString();
}

std::uintptr_t ComboItemTag(const QComboBox* combo, int index) {
  if (!combo || index < 0 || index >= combo->count()) return 0;
  return static_cast<std::uintptr_t>(combo->itemData(index).toULongLong());
}

QString ComboItemToolTip(const QComboBox* combo, int index) {
  if (!combo || index < 0 || index >= combo->count()) return QString();
  return combo->itemData(index, Qt::ToolTipRole).toString();
}

int ComboSelectedIndex(const QComboBox* combo) {
  return combo ? combo->currentIndex() : -1;
}

void ComboSelect(QComboBox* combo, int index) {
  // setCurrentIndex never moves the focus; only the user's choice notifies.
  if (combo && index >= 0 && index < combo->count()) combo->setCurrentIndex(index);
}

void LogAppend(QPlainTextEdit* log, const QString& text) {
  if (!log || text.isEmpty()) return;
  QTextDocument* document = log->document();
  if (document->isUndoRedoEnabled()) document->setUndoRedoEnabled(false);
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
}

void LogClear(QPlainTextEdit* log) {
  if (!log || log->isReadOnly()) return;
  QTextCursor cursor = log->textCursor();
  cursor.removeSelectedText();
  log->setTextCursor(cursor);
}

void LogSetReadOnly(QPlainTextEdit* log, bool on) {
  if (log) log->setReadOnly(on);
}

void LogSelectAll(QPlainTextEdit* log) {
  if (log) log->selectAll();
}

int LogLineCount(const QPlainTextEdit* log) {
  return log ? log->document()->blockCount() : 0;
}

void LogScrollLines(QPlainTextEdit* log, int lines) {
  if (!log) return;
  QScrollBar* bar = log->verticalScrollBar();
  // The scroll bar of a plain-text view counts lines; setValue clamps to its range.
  const long long target = static_cast<long long>(bar->value()) + lines;
  bar->setValue(static_cast<int>(std::clamp<long long>(target, bar->minimum(), bar->maximum())));
}

void ProgressSetMax(QProgressBar* bar, int max) {
  if (bar) bar->setMaximum(max);
}

void ProgressSetValue(QProgressBar* bar, int value) {
  if (bar) bar->setValue(value);
}

}  // namespace vid
