// The firmware file choice: an open-file dialog with the three filters of the tool.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace vid {

// Asks the user for a file, starting from initial; nullopt when cancelled. Tests put their own in.
using FileChooser = std::function<std::optional<QString>(QWidget* owner, const QString& initial)>;

// "Download Files (*.bin)", "Download Files (*.ufw)", "All Files (*.*)".
QStringList FirmwareFileFilters();

// The dialog, not yet shown: open mode, existing files only, read-only box hidden, the filters
// with the first selected, starting at initial (a folder opens in it, a file is preselected).
// "All Files (*.*)" keeps its text but matches every name, dot or not.
std::unique_ptr<QFileDialog> MakeFirmwareFileDialog(QWidget* owner, const QString& initial);

// The default chooser: runs that dialog modally.
std::optional<QString> ChooseFirmwareFile(QWidget* owner, const QString& initial);

}  // namespace vid
