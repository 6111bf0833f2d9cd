// The language name, skin paths and loading a skin with its required controls.
#include "ui/skin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <mutex>
#include <utility>

#include "transport/data_paths.h"
#include "ui/skin_layout.h"

namespace vid {
namespace {

std::mutex g_language_mutex;
QString g_language = QStringLiteral("CHS");

}  // namespace

void SetLanguageName(const QString& name) {
  std::lock_guard lock(g_language_mutex);
  g_language = name;
}

QString LanguageName() {
  std::lock_guard lock(g_language_mutex);
  return g_language;
}

QString DefaultSkinRoot() {
  return QString::fromLocal8Bit(
      SkinRootLocation(QCoreApplication::applicationDirPath().toLocal8Bit().toStdString()).c_str());
}

QString SkinFilePath(const QString& root, const QString& language) {
  return root + QLatin1Char('/') + language + QStringLiteral("/Download/Download_FW.xml");
}

LoadedSkin LoadSkin(const QString& file, const std::vector<ControlRequirement>& required) {
  LoadedSkin result;
  QFile input(file);
  if (!input.open(QIODevice::ReadOnly)) {
    result.error =
        QStringLiteral("Cannot read the skin file %1: %2").arg(file, input.errorString());
    return result;
  }
  const QByteArray bytes = input.readAll();
  if (input.error() != QFileDevice::NoError) {
    result.error =
        QStringLiteral("Cannot read the skin file %1: %2").arg(file, input.errorString());
    return result;
  }
  // Style sheets name the skin's own images as "skin:<file>", found beside the layout file.
  QDir::setSearchPaths(QStringLiteral("skin"), {QFileInfo(file).absolutePath()});
  SkinLayout layout = BuildSkinLayout(bytes);
  if (!layout.root) {
    result.error =
        QStringLiteral("The skin file %1 is not a valid layout: %2.").arg(file, layout.problem);
    return result;
  }
  std::unique_ptr<QWidget> root = std::move(layout.root);

  QStringList missing;
  QStringList wrongKind;
  for (const ControlRequirement& need : required) {
    const QString name = QString::fromLatin1(need.name);
    QWidget* found = root->objectName() == name ? root.get() : root->findChild<QWidget*>(name);
    if (!found) {
      missing << name;
    } else if (!need.kind->cast(found)) {
      wrongKind << QStringLiteral("%1 (a %2, needs a %3)")
                       .arg(name, QString::fromLatin1(found->metaObject()->className()),
                            QString::fromLatin1(need.kind->className()));
    }
  }
  if (missing.isEmpty() && wrongKind.isEmpty()) {
    result.root = std::move(root);
    return result;
  }
  QStringList parts;
  if (!missing.isEmpty())
    parts << QStringLiteral("lacks %1").arg(missing.join(QStringLiteral(", ")));
  if (!wrongKind.isEmpty()) {
    parts << QStringLiteral("has controls of the wrong kind: %1")
                 .arg(wrongKind.join(QStringLiteral(", ")));
  }
  result.error = QStringLiteral("The skin file %1 %2.").arg(file, parts.join(QStringLiteral("; ")));
  return result;
}

}  // namespace vid
