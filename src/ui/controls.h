// The operations the window performs on its skin's controls, over Qt widgets. Each takes the widget
// found by name and does nothing (or answers empty) for a null widget or one of another kind, as a
// missing control would.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

class QComboBox;
class QPlainTextEdit;
class QProgressBar;

namespace vid {

// Text of a label, button, edit box or combo box (the edit text of an editable combo, else the
// selected item's text). A label keeps the text exactly as set, line ends included; it shows the
// text without its trailing line ends, because labels are single-line.
QString ControlText(const QWidget* control);
void SetControlText(QWidget* control, const QString& text);
void SetControlToolTip(QWidget* control, const QString& text);
void SetControlVisible(QWidget* control, bool on);
void SetControlEnabled(QWidget* control, bool on);

// Combo items: a text and a tag (an unsigned machine word), optionally a tooltip.
void ComboRemoveAll(QComboBox* combo);
// Appends an item; an empty selection stays empty (Qt alone would select the first item added).
void ComboAdd(QComboBox* combo, const QString& text, std::uintptr_t tag,
              const QString& toolTip = QString());
int ComboCount(const QComboBox* combo);
QString ComboItemText(const QComboBox* combo, int index);
std::uintptr_t ComboItemTag(const QComboBox* combo, int index);
QString ComboItemToolTip(const QComboBox* combo, int index);
// -1 when nothing is selected.
int ComboSelectedIndex(const QComboBox* combo);
// Selects without taking the keyboard focus; an index outside the items does nothing.
void ComboSelect(QComboBox* combo, int index);

// The log view.
// Appends text at the end, unchanged (CR LF ends a line), outside the undo history.
void LogAppend(QPlainTextEdit* log, const QString& text);
// Deletes the selection.
void LogClear(QPlainTextEdit* log);
void LogSetReadOnly(QPlainTextEdit* log, bool on);
void LogSelectAll(QPlainTextEdit* log);
// Number of lines; 1 for an empty view.
int LogLineCount(const QPlainTextEdit* log);
// Scrolls by that many lines (negative: up), stopping at either end.
void LogScrollLines(QPlainTextEdit* log, int lines);

void ProgressSetMax(QProgressBar* bar, int max);
void ProgressSetValue(QProgressBar* bar, int value);

}  // namespace vid
