// The test hook's picture of the program: windows, controls, message boxes and the log.
#include "ui/ui_dump.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "ui/controls.h"

namespace vid {
namespace {

QString Escape(QString text) {
  text.remove(QLatin1Char('\r'));
  text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
  return text;
}

QString Centre(const QWidget* widget) {
  const QPoint centre = widget->mapToGlobal(widget->rect().center());
  return QStringLiteral("%1\t%2").arg(centre.x()).arg(centre.y());
}

QString Picture(const QWidget* main) {
  QString out;
  for (const QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    const QRect frame = top->frameGeometry();
    out += QStringLiteral("window\t%1\t%2\t%3\t%4\t%5\n")
               .arg(Escape(top->windowTitle()))
               .arg(frame.x())
               .arg(frame.y())
               .arg(frame.width())
               .arg(frame.height());
    if (const auto* box = qobject_cast<const QMessageBox*>(top)) {
      const QAbstractButton* ok = box->button(QMessageBox::Ok);
      out += QStringLiteral("box\t%1\t%2\t%3\t%4\n")
                 .arg(box->objectName(), ok ? Centre(ok) : QStringLiteral("-1\t-1"),
                      Escape(box->windowTitle()), Escape(box->text()));
    }
  }
  for (const QWidget* control : main->findChildren<QWidget*>()) {
    const QString name = control->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
    out += QStringLiteral("control\t%1\t%2\t%3\t%4\t%5\n")
               .arg(name, Centre(control))
               .arg(control->isVisible() ? 1 : 0)
               .arg(control->isEnabled() ? 1 : 0)
               .arg(Escape(ControlText(control)));
    if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
      for (int i = 0; i < combo->count(); ++i) {
        out +=
            QStringLiteral("item\t%1\t%2\t%3\n").arg(name).arg(i).arg(Escape(combo->itemText(i)));
      }
    }
  }
  if (const auto* log = main->findChild<QPlainTextEdit*>(QStringLiteral("DownloadInfoNewEdit"))) {
    const QString text = log->toPlainText();
    if (!text.isEmpty()) {
      for (const QString& line : text.split(QLatin1Char('\n'))) {
        out += QStringLiteral("log\t") + Escape(line) + QLatin1Char('\n');
      }
    }
  }
  return out;
}

}  // namespace

void StartUiDump(QWidget* window, const QString& file) {
  auto* timer = new QTimer(window);
  auto last = std::make_shared<QString>();
  QObject::connect(timer, &QTimer::timeout, window, [window, file, last] {
    const QString picture = Picture(window);
    if (picture == *last) return;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(picture.toUtf8());
    if (out.commit()) *last = picture;
  });
  timer->start(100);
}

}  // namespace vid
