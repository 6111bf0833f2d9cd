// Skin loading over QUiLoader.
#include "ui/skin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QBuffer>
#include <QUiLoader>
#include <QXmlStreamReader>
#include <mutex>
#include <utility>

#include "transport/data_paths.h"

namespace vid {
namespace {

std::mutex g_language_mutex;
QString g_language = QStringLiteral("CHS");

// The classes the loader builds without plug-ins, asked once: it answers the same every time.
const QStringList& LoaderClasses(bool layouts) {
  static const QStringList widgets = [] {
    QUiLoader loader;
    loader.clearPluginPaths();
    return loader.availableWidgets();
  }();
  static const QStringList layoutClasses = [] {
    QUiLoader loader;
    loader.clearPluginPaths();
    return loader.availableLayouts();
  }();
  return layouts ? layoutClasses : widgets;
}

// The loader sizes a grid by an item's row and span, and a table or tree by its rowCount and
// columnCount, allocating for every row before it checks anything: a number like 200000000 asks for
// gigabytes. A window's layout needs nothing near this bound.
constexpr long long kMaxLayoutCount = 1000;

bool WithinLayoutCount(QStringView text, long long& value) {
  bool ok = false;
  value = text.trimmed().toLongLong(&ok);
  // Not a number: the loader reads 0. Too long for any integer: refused, to be safe.
  if (!ok) return text.trimmed().size() < 19;
  return value >= -kMaxLayoutCount && value <= kMaxLayoutCount;
}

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

QString CheckSkinLayout(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  bool sawRoot = false;
  bool sawWidget = false;
  QString countProperty;  // rowCount or columnCount, while its value is the next element
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    const QString element = reader.name().toString();
    const auto where = [&reader] { return QStringLiteral(" (line %1)").arg(reader.lineNumber()); };
    const auto outOfBounds = [](const QString& what, QStringView value) {
      return QStringLiteral("%1 is %2, outside -%3 to %3")
          .arg(what, value.trimmed().left(40).toString())
          .arg(kMaxLayoutCount);
    };
    long long value = 0;
    const QString property = std::exchange(countProperty, QString());
    if (element == QLatin1String("property")) {
      const QStringView name = reader.attributes().value(QLatin1String("name"));
      if (name == QLatin1String("rowCount") || name == QLatin1String("columnCount")) {
        countProperty = name.toString();
      }
      continue;
    }
    if (!property.isEmpty() && element == QLatin1String("number")) {
      const qint64 line = reader.lineNumber();
      const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
      if (!WithinLayoutCount(text, value)) {
        return outOfBounds(QStringLiteral("the property ") + property, text) +
               QStringLiteral(" (line %1)").arg(line);
      }
      continue;
    }
    if (element == QLatin1String("item")) {
      for (const char* attribute : {"row", "column", "rowspan", "colspan"}) {
        const QStringView text = reader.attributes().value(QLatin1String(attribute));
        if (!WithinLayoutCount(text, value)) {
          return outOfBounds(QStringLiteral("an <item>'s ") + QLatin1String(attribute), text) +
                 where();
        }
      }
      continue;
    }
    if (!sawRoot) {
      sawRoot = true;
      if (element != QLatin1String("ui")) {
        return QStringLiteral("the root element is <%1>, not <ui>").arg(element) + where();
      }
      continue;
    }
    const bool widget = element == QLatin1String("widget");
    if (!widget && element != QLatin1String("layout")) continue;
    sawWidget = sawWidget || widget;
    const QString name = reader.attributes().value(QLatin1String("name")).toString();
    const QString named = name.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(name);
    if (!reader.attributes().hasAttribute(QLatin1String("class")) ||
        reader.attributes().value(QLatin1String("class")).trimmed().isEmpty()) {
      return QStringLiteral("a <%1>%2 has no class").arg(element, named) + where();
    }
    const QString kind = reader.attributes().value(QLatin1String("class")).toString();
    if (!LoaderClasses(!widget).contains(kind)) {
      return QStringLiteral("a <%1>%2 has the class %3, which is not a Qt %4")
                 .arg(element, named, kind,
                      widget ? QStringLiteral("widget") : QStringLiteral("layout")) +
             where();
    }
  }
  if (reader.hasError()) {
    return QStringLiteral("not well-formed XML at line %1, column %2: %3")
        .arg(reader.lineNumber())
        .arg(reader.columnNumber())
        .arg(reader.errorString());
  }
  if (!sawRoot) return QStringLiteral("the file holds no XML element");
  if (!sawWidget) return QStringLiteral("the layout holds no <widget>");
  return QString();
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
  // The loader is handed only what it can build: some damage makes it crash, not fail.
  if (QString problem = CheckSkinLayout(bytes); !problem.isEmpty()) {
    if (problem.endsWith(QLatin1Char('.'))) problem.chop(1);  // the XML reader's own full stop
    result.error = QStringLiteral("The skin file %1 is not a valid layout: %2.").arg(file, problem);
    return result;
  }
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  // Style sheets name the skin's own images as "skin:<file>", found beside the layout file.
  QDir::setSearchPaths(QStringLiteral("skin"), {QFileInfo(file).absolutePath()});
  QUiLoader loader;
  // The skin may use Qt's own widgets only; a plug-in found on the system must not change that.
  loader.clearPluginPaths();
  std::unique_ptr<QWidget> root(loader.load(&buffer));
  if (!root) {
    result.error = QStringLiteral("The skin file %1 is not a valid layout: %2")
                       .arg(file, loader.errorString());
    return result;
  }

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
