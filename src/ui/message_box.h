// The window's message boxes: one OK button, owned by the window, kept on top, application-modal,
// shown without a nested event loop and deleted once closed.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace vid {

// Object names, so that tests and scripts can find an open box.
inline constexpr char kNoteBoxName[] = "NoteBox";
inline constexpr char kPromptBoxName[] = "PromptBox";

// Shows the box and returns at once; onClosed runs when the user (or the program) closes it.
QMessageBox* OpenMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                            const QString& text, const char* objectName,
                            std::function<void()> onClosed = {});

// The operations' note: information icon, caption message 10001.
QMessageBox* OpenNoteBox(QWidget* owner, const QString& text, std::function<void()> onClosed = {});

// The missing-file box of the Start command: error icon, caption "Prompt".
QMessageBox* OpenPromptBox(QWidget* owner, const QString& text);

}  // namespace vid
