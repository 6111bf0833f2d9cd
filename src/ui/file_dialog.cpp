// The firmware file dialog over QFileDialog.
#include "ui/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>

namespace vid {
namespace {

const QString kAllFiles = QStringLiteral("All Files (*.*)");

}  // namespace

QStringList FirmwareFileFilters() {
  return {QStringLiteral("Download Files (*.bin)"), QStringLiteral("Download Files (*.ufw)"),
          kAllFiles};
}

std::unique_ptr<QFileDialog> MakeFirmwareFileDialog(QWidget* owner, const QString& initial) {
  auto dialog = std::make_unique<QFileDialog>(owner);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setOption(QFileDialog::ReadOnly, false);
  // Qt's own dialog everywhere, so that the filter behaves the same on every desktop.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  QFileDialog* raw = dialog.get();
  // Qt reads "*.*" as "names with a dot"; the tool means every file, as the text promises.
  QObject::connect(raw, &QFileDialog::filterSelected, raw, [raw](const QString& filter) {
    if (filter != kAllFiles) return;
    if (auto* model = raw->findChild<QFileSystemModel*>()) {
      model->setNameFilters({QStringLiteral("*")});
    }
  });
  dialog->setNameFilters(FirmwareFileFilters());
  dialog->selectNameFilter(FirmwareFileFilters().front());
  if (!initial.isEmpty()) {
    const QFileInfo info(initial);
    if (info.isDir()) {
      dialog->setDirectory(initial);
    } else {
      dialog->selectFile(initial);
    }
  }
  return dialog;
}

std::optional<QString> ChooseFirmwareFile(QWidget* owner, const QString& initial) {
  auto dialog = MakeFirmwareFileDialog(owner, initial);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.front();
}

}  // namespace vid
