// Shared pieces of the window tests: the test main (offscreen platform), the shipped skins, and
// finding and closing the window's message boxes.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

// Runs a Qt Test class on the offscreen platform unless the caller chose another.
#define VID_UI_TEST_MAIN(TestClass)                       \
  int main(int argc, char** argv) {                       \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) { \
      qputenv("QT_QPA_PLATFORM", "offscreen");            \
    }                                                     \
    QApplication app(argc, argv);                         \
    app.setAttribute(Qt::AA_Use96Dpi, true);              \
    TestClass test;                                       \
    return QTest::qExec(&test, argc, argv);               \
  }

namespace vid::test {

// The skins of the source tree (read only).
inline QString SkinSourceRoot() {
  return QStringLiteral(VID_SKIN_SOURCE_DIR);
}

// The visible message boxes of that object name, oldest first.
inline QList<QMessageBox*> VisibleBoxes(const char* objectName) {
  QList<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->isVisible() && box->objectName() == QLatin1String(objectName)) boxes << box;
  }
  return boxes;
}

// Waits (bounded) for exactly one visible box of that name and returns it, or null.
inline QMessageBox* WaitForBox(const char* objectName, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeoutMs) {
    const QList<QMessageBox*> boxes = VisibleBoxes(objectName);
    if (!boxes.isEmpty()) return boxes.front();
    QTest::qWait(5);
  }
  return nullptr;
}

// Presses the box's OK button as a user would.
inline void PressOk(QMessageBox* box) {
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  if (ok) QTest::mouseClick(ok, Qt::LeftButton);
}

}  // namespace vid::test
