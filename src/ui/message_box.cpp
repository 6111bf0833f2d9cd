// Message boxes over QMessageBox.
#include "ui/message_box.h"

#include "resources/message_table.h"

namespace vid {

QMessageBox* OpenMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                            const QString& text, const char* objectName,
                            std::function<void()> onClosed) {
  auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, owner);
  box->setObjectName(QString::fromLatin1(objectName));
  // show() rather than open(): open() would make the box window-modal only. Modality first:
  // QMessageBox::setWindowModality resets the window flags.
  box->setWindowModality(Qt::ApplicationModal);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  QObject::connect(box, &QDialog::finished, box, [box, onClosed = std::move(onClosed)] {
    if (onClosed) onClosed();
    box->deleteLater();
  });
  box->show();
  return box;
}

QMessageBox* OpenNoteBox(QWidget* owner, const QString& text, std::function<void()> onClosed) {
  return OpenMessageBox(owner, QMessageBox::Information,
                        QString::fromStdU16String(FormatMessage(10001)), text, kNoteBoxName,
                        std::move(onClosed));
}

QMessageBox* OpenPromptBox(QWidget* owner, const QString& text) {
  return OpenMessageBox(owner, QMessageBox::Critical, QStringLiteral("Prompt"), text,
                        kPromptBoxName);
}

}  // namespace vid
