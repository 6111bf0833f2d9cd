// The agreement window stand-in.
#include "ui/eula_dialog.h"

#include <QDialog>
#include <QPointer>
#include <QString>

namespace {

constexpr char kEulaDialogName[] = "EulaDialog";

struct EulaWindow {
  QPointer<QDialog> dialog;
  QString extraText;
};

}  // namespace

TESK_EULA_HANDLE Tesk_EULADlg_Create(QWidget* parent, const char16_t* productName,
                                     const char16_t* extraText) {
  auto* window = new EulaWindow;
  window->dialog = new QDialog(parent);
  window->dialog->setObjectName(QString::fromLatin1(kEulaDialogName));
  if (productName) window->dialog->setWindowTitle(QString::fromUtf16(productName));
  if (extraText) window->extraText = QString::fromUtf16(extraText);
  return window;
}

int Tesk_EULADlg_CheckShowEULA(TESK_EULA_HANDLE handle) {
  // Nothing to agree to: the dialog stays hidden.
  return handle ? 1 : 0;
}

void Tesk_EULADlg_Destroy(TESK_EULA_HANDLE handle) {
  auto* window = static_cast<EulaWindow*>(handle);
  if (!window) return;
  delete window->dialog.data();
  delete window;
}
