// The toolkit layer: the shipped skins, skin loading errors, the skin window's notifications,
// shadow and dragging, and the control operations.
#include "ui/skin.h"

#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include "ui/controls.h"
#include "ui/download_dlg.h"
#include "ui/skin_window.h"
#include "ui_test_support.h"

using namespace vid;

namespace {

class RecordingWindow : public SkinWindow {
 public:
  using SkinWindow::SkinWindow;
  QStringList seen;

 protected:
  void Notify(const Notification& n) override { seen << n.type + QLatin1Char(' ') + n.sender; }
};

std::unique_ptr<QWidget> LoadShipped(const QString& language) {
  LoadedSkin skin = LoadSkin(SkinFilePath(test::SkinSourceRoot(), language),
                             CTeskDownloadDlg::RequiredControls());
  if (!skin.root) qWarning() << skin.error;
  return std::move(skin.root);
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A skin with a title, a wrongly typed port list and nothing else.
const char kPartialSkin[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>Form</class>
 <widget class="QWidget" name="Form">
  <layout class="QVBoxLayout" name="layout">
   <item><widget class="QLabel" name="title"/></item>
   <item><widget class="QLabel" name="DevicePortCombo"/></item>
  </layout>
 </widget>
</ui>)";

bool HasHan(const QString& text) {
  for (QChar c : text) {
    if (c.script() == QChar::Script_Han) return true;
  }
  return false;
}

}  // namespace

class SkinTest : public QObject {
  Q_OBJECT

 private slots:
  void skinFilePathKeepsTheLanguageAsWritten_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ENG") << "ENG"
                         << "R/ENG/Download/Download_FW.xml";
    QTest::newRow("lower case") << "eng"
                                << "R/eng/Download/Download_FW.xml";
    QTest::newRow("empty") << ""
                           << "R//Download/Download_FW.xml";
    QTest::newRow("FRA") << "FRA"
                         << "R/FRA/Download/Download_FW.xml";
  }
  void skinFilePathKeepsTheLanguageAsWritten() {
    QFETCH(QString, language);
    QFETCH(QString, expected);
    QCOMPARE(SkinFilePath(QStringLiteral("R"), language), expected);
  }

  void shippedSkinsHoldEveryControl_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("ENG") << "ENG" << false;
    QTest::newRow("CHS") << "CHS" << true;
    QTest::newRow("CHT") << "CHT" << true;
  }
  void shippedSkinsHoldEveryControl() {
    QFETCH(QString, language);
    QFETCH(bool, chinese);
    std::unique_ptr<QWidget> root = LoadShipped(language);
    QVERIFY(root);
    // The optional controls are shipped too: the baud rate preset to the command rate.
    auto* baud = root->findChild<QComboBox*>(QStringLiteral("Baudrate"));
    QVERIFY(baud);
    QVERIFY(baud->isEditable());
    QCOMPARE(ControlText(baud), QStringLiteral("256000"));
    QVERIFY(root->findChild<QWidget*>(QStringLiteral("DownLoadLayout")));

    auto* start = root->findChild<QPushButton*>(QStringLiteral("StartDownloadButton"));
    QCOMPARE(HasHan(start->text()), chinese);
    if (chinese) {
      // The glyphs come from a font that has them, not from a fallback box.
      start->ensurePolished();
      const QFontMetrics metrics(start->font());
      for (QChar c : start->text()) {
        if (c.script() == QChar::Script_Han) QVERIFY2(metrics.inFont(c), qPrintable(start->text()));
      }
    }
  }

  void simplifiedAndTraditionalSkinsDiffer() {
    std::unique_ptr<QWidget> chs = LoadShipped(QStringLiteral("CHS"));
    std::unique_ptr<QWidget> cht = LoadShipped(QStringLiteral("CHT"));
    QVERIFY(chs && cht);
    const auto text = [](QWidget* root) {
      return root->findChild<QPushButton*>(QStringLiteral("StartDownloadButton"))->text();
    };
    QCOMPARE(text(chs.get()), QString::fromUtf8("开始下载"));
    QCOMPARE(text(cht.get()), QString::fromUtf8("開始下載"));
  }

  void everyMissingControlIsNamedInOneMessage() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Download_FW.xml"));
    QVERIFY(WriteFile(file, kPartialSkin));
    LoadedSkin skin = LoadSkin(file, CTeskDownloadDlg::RequiredControls());
    QVERIFY(!skin.root);
    QVERIFY2(skin.error.contains(file), qPrintable(skin.error));
    for (const ControlRequirement& need : CTeskDownloadDlg::RequiredControls()) {
      const QString name = QString::fromLatin1(need.name);
      if (name == QLatin1String("title")) continue;
      QVERIFY2(skin.error.contains(name), qPrintable(name));
    }
    QVERIFY2(skin.error.contains(QStringLiteral("DevicePortCombo (a QLabel, needs a QComboBox)")),
             qPrintable(skin.error));
    QVERIFY(!skin.error.contains(QStringLiteral("title,")));
  }

  void unreadableAndMalformedSkinsFail() {
    QTemporaryDir dir;
    const QString absent = dir.filePath(QStringLiteral("absent.xml"));
    LoadedSkin missing = LoadSkin(absent, {});
    QVERIFY(!missing.root);
    QVERIFY(missing.error.contains(absent));

    const QString garbage = dir.filePath(QStringLiteral("garbage.xml"));
    QVERIFY(WriteFile(garbage, "<ui version=\"4.0\"><widget class="));
    LoadedSkin bad = LoadSkin(garbage, {});
    QVERIFY(!bad.root);
    QVERIFY2(bad.error.contains(QStringLiteral("not a valid layout")), qPrintable(bad.error));
  }

  // Each row damages the shipped skin (or replaces it whole) the way a hand edit or a cut-off
  // copy does; the loader is never handed one of them, and the message names file and problem.
  void damagedSkinsAreRefusedByName_data() {
    QTest::addColumn<QByteArray>("from");  // empty: the skin is "to" alone
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("problem");
    QTest::newRow("nested layout lost its class")
        << QByteArray("<layout class=\"QVBoxLayout\" name=\"bodyLayout\">")
        << QByteArray("<layout name=\"bodyLayout\">")
        << "a <layout> \"bodyLayout\" has no class (line ";
    QTest::newRow("nested layout of a class Qt lacks")
        << QByteArray("<layout class=\"QVBoxLayout\" name=\"bodyLayout\">")
        << QByteArray("<layout class=\"QFlowLayout\" name=\"bodyLayout\">")
        << "has the class QFlowLayout, which is not a Qt layout";
    QTest::newRow("inner layout with an empty class")
        << QByteArray("<layout class=\"QHBoxLayout\" name=\"pathLayout\">")
        << QByteArray("<layout class=\" \" name=\"pathLayout\">")
        << "a <layout> \"pathLayout\" has no class";
    QTest::newRow("control lost its class")
        << QByteArray("<widget class=\"QLabel\" name=\"FileSize\">")
        << QByteArray("<widget name=\"FileSize\">") << "a <widget> \"FileSize\" has no class";
    QTest::newRow("root widget lost its class")
        << QByteArray("<widget class=\"QFrame\" name=\"DownloadWindow\">")
        << QByteArray("<widget name=\"DownloadWindow\">")
        << "a <widget> \"DownloadWindow\" has no class";
    QTest::newRow("control of a class Qt lacks")
        << QByteArray("<widget class=\"QLabel\" name=\"FileSize\">")
        << QByteArray("<widget class=\"FancyLabel\" name=\"FileSize\">")
        << "has the class FancyLabel, which is not a Qt widget";
    // The loader allocates for a grid's rows or a table's cells before it checks the number.
    const auto form = [](const char* body) {
      return QByteArray("<ui version=\"4.0\"><widget class=\"QWidget\" name=\"Form\">") + body +
             "</widget></ui>";
    };
    QTest::newRow("grid row far out")
        << QByteArray() << form("<layout class=\"QGridLayout\" name=\"g\"><item row=\"200000000\" "
                                "column=\"0\"><widget class=\"QLabel\" name=\"a\"/></item></layout>")
        << "an <item>'s row is 200000000, outside -1000 to 1000 (line 1)";
    QTest::newRow("grid span far out")
        << QByteArray() << form("<layout class=\"QGridLayout\" name=\"g\"><item row=\"0\" column=\"0\" "
                                "colspan=\"100000000\"><widget class=\"QLabel\" name=\"a\"/></item>"
                                "</layout>")
        << "an <item>'s colspan is 100000000, outside -1000 to 1000";
    QTest::newRow("form row beyond any integer")
        << QByteArray() << form("<layout class=\"QFormLayout\" name=\"f\"><item row=\"99999999999999999999\" "
                                "column=\"0\"><widget class=\"QLabel\" name=\"a\"/></item></layout>")
        << "an <item>'s row is 99999999999999999999, outside";
    QTest::newRow("table of two billion rows")
        << QByteArray() << form("<widget class=\"QTableWidget\" name=\"t\"><property name=\"rowCount\">"
                                "<number> 2000000000 </number></property></widget>")
        << "the property rowCount is 2000000000, outside -1000 to 1000 (line 1)";
    QTest::newRow("tree of a billion columns")
        << QByteArray("<widget class=\"QLabel\" name=\"FileSize\">")
        << QByteArray("<widget class=\"QTreeWidget\" name=\"FileSize\"><property name=\"columnCount\">"
                      "<number>1000000000</number></property></widget><widget class=\"QLabel\" name=\"x\">")
        << "the property columnCount is 1000000000";
    QTest::newRow("unclosed element") << QByteArray("</ui>") << QByteArray()
                                      << "not well-formed XML at line ";
    QTest::newRow("mismatched tags") << QByteArray() << QByteArray("<ui><widget class=\"QWidget\"></layout></ui>")
                                     << "not well-formed XML";
    QTest::newRow("not a layout file") << QByteArray() << QByteArray("<html><body/></html>")
                                       << "the root element is <html>, not <ui>";
    QTest::newRow("no widget") << QByteArray() << QByteArray("<ui version=\"4.0\"><class/></ui>")
                               << "the layout holds no <widget>";
    QTest::newRow("empty file") << QByteArray() << QByteArray() << "not well-formed XML";
    QTest::newRow("binary") << QByteArray() << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)
                            << "not well-formed XML";
  }
  void damagedSkinsAreRefusedByName() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, problem);
    QByteArray bytes = to;
    if (!from.isEmpty()) {
      QFile shipped(SkinFilePath(test::SkinSourceRoot(), QStringLiteral("ENG")));
      QVERIFY(shipped.open(QIODevice::ReadOnly));
      bytes = shipped.readAll();
      QVERIFY(bytes.contains(from));
      bytes.replace(from, to);
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Download_FW.xml"));
    QVERIFY(WriteFile(file, bytes));
    LoadedSkin skin = LoadSkin(file, CTeskDownloadDlg::RequiredControls());
    QVERIFY(!skin.root);
    QVERIFY2(skin.error.contains(file), qPrintable(skin.error));
    QVERIFY2(skin.error.contains(problem), qPrintable(skin.error));
  }

  void shippedSkinsPassTheLayoutCheck() {
    for (const char* language : {"ENG", "CHS", "CHT"}) {
      QFile file(SkinFilePath(test::SkinSourceRoot(), QString::fromLatin1(language)));
      QVERIFY(file.open(QIODevice::ReadOnly));
      QCOMPARE(CheckSkinLayout(file.readAll()), QString());
    }
  }

  void layoutCountsWithinTheBoundPassTheCheck() {
    const QByteArray layout = R"(<ui version="4.0"><widget class="QWidget" name="Form">
 <layout class="QGridLayout" name="g">
  <item row="1000" column="0" rowspan="-1" colspan="1000"><widget class="QLabel" name="a"/></item>
  <item row="x" column=""><widget class="QTableWidget" name="t">
   <property name="rowCount"><number>1000</number></property>
   <property name="columnCount"><number>-1000</number></property>
   <property name="currentRow"><number>2000000000</number></property>
  </widget></item>
 </layout></widget></ui>)";
    QCOMPARE(CheckSkinLayout(layout), QString());
  }

  void notificationsComeFromTheUserOnly() {
    RecordingWindow window(LoadShipped(QStringLiteral("ENG")));
    window.show();
    auto* detect = window.FindControlAs<QPushButton>(QStringLiteral("DetectDevice"));
    auto* path = window.FindControlAs<QLineEdit>(QStringLiteral("DownloadFilePath"));
    auto* partitions = window.FindControlAs<QComboBox>(QStringLiteral("DownLoadAppCombo"));
    QVERIFY(detect && path && partitions);

    QTest::mouseClick(detect, Qt::LeftButton);
    path->setText(QStringLiteral("set by the program"));
    ComboAdd(partitions, QStringLiteral("App0"), 1);
    ComboAdd(partitions, QStringLiteral("App1"), 2);
    ComboSelect(partitions, 0);
    QCOMPARE(window.seen, QStringList{QStringLiteral("click DetectDevice")});

    path->setFocus();
    QTest::keyClicks(path, QStringLiteral("ab"));
    partitions->setFocus();
    QTest::keyClick(partitions, Qt::Key_Down);
    QCOMPARE(window.seen, (QStringList{QStringLiteral("click DetectDevice"),
                                       QStringLiteral("textchanged DownloadFilePath"),
                                       QStringLiteral("textchanged DownloadFilePath"),
                                       QStringLiteral("itemselect DownLoadAppCombo")}));
    QCOMPARE(ComboSelectedIndex(partitions), 1);
  }

  void windowIsFramedAndTheShadowLeavesItsSizeAlone() {
    std::unique_ptr<QWidget> skin = LoadShipped(QStringLiteral("ENG"));
    QVERIFY(skin);
    const QSize skinSize = skin->size();
    RecordingWindow window(std::move(skin));
    // The window manager frames, moves and resizes it.
    QVERIFY(!(window.windowFlags() & Qt::FramelessWindowHint));
    QVERIFY(!window.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(window.size(), skinSize);
    {
      SkinShadow shadow;
      shadow.ShowShadow(true);
      QVERIFY(shadow.Create(&window));
      shadow.SetSize(4);
      QCOMPARE(window.Shadow(), &shadow);
      QCOMPARE(shadow.Size(), 4);
      QCOMPARE(window.size(), skinSize);
      QCOMPARE(window.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    }
    QCOMPARE(window.Shadow(), nullptr);
  }

  void titleBarDragsTheWindow() {
    RecordingWindow window(LoadShipped(QStringLiteral("ENG")));
    window.move(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* title = window.FindControl(QStringLiteral("title"));
    QVERIFY(title);
    const QPoint start = window.pos();
    const QPoint local(10, 10);
    const QPoint global = title->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(title, &press);
    QMouseEvent move(QEvent::MouseMove, local + QPoint(30, 20), global + QPoint(30, 20),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPoint(30, 20), global + QPoint(30, 20),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(title, &release);
    QCOMPARE(window.pos(), start + QPoint(30, 20));
    // Clicks on the title are drags, never notifications.
    QVERIFY(window.seen.isEmpty());
  }

  void labelsKeepTheirExactText() {
    QLabel label;
    SetControlText(&label, QStringLiteral("Device ID: 0x1a2b\r\n"));
    QCOMPARE(ControlText(&label), QStringLiteral("Device ID: 0x1a2b\r\n"));
    QCOMPARE(label.text(), QStringLiteral("Device ID: 0x1a2b"));
    SetControlText(&label, QString());
    QCOMPARE(ControlText(&label), QString());
  }

  void comboItemsCarryTextTagAndTip() {
    QComboBox combo;
    ComboAdd(&combo, QStringLiteral("COM3"), 3, QStringLiteral("/dev/ttyS2"));
    ComboAdd(&combo, QStringLiteral("Unknown"), 0x80000000u);
    ComboAdd(&combo, QStringLiteral("wide"), static_cast<std::uintptr_t>(0xFFFFFFFF00000001ull));
    QCOMPARE(ComboCount(&combo), 3);
    // Adding never selects: the window chooses when to.
    QCOMPARE(ComboSelectedIndex(&combo), -1);
    QCOMPARE(ComboItemTag(&combo, 1), std::uintptr_t{0x80000000u});
    QCOMPARE(ComboItemTag(&combo, 2), static_cast<std::uintptr_t>(0xFFFFFFFF00000001ull));
    QCOMPARE(ComboItemToolTip(&combo, 0), QStringLiteral("/dev/ttyS2"));
    QCOMPARE(ComboItemTag(&combo, 3), std::uintptr_t{0});
    ComboSelect(&combo, 5);
    QCOMPARE(ComboSelectedIndex(&combo), -1);
    ComboSelect(&combo, 2);
    QCOMPARE(ComboSelectedIndex(&combo), 2);
    ComboAdd(&combo, QStringLiteral("more"), 9);
    QCOMPARE(ComboSelectedIndex(&combo), 2);
    ComboRemoveAll(&combo);
    QCOMPARE(ComboCount(&combo), 0);
  }

  void logAppendsLinesOutsideTheUndoHistory() {
    QPlainTextEdit log;
    log.setReadOnly(true);
    QCOMPARE(LogLineCount(&log), 1);
    LogAppend(&log, QStringLiteral("Obtaining firmware information\r\n"));
    LogAppend(&log, QStringLiteral("Device ID: 0x1a2b\r\n"));
    QCOMPARE(log.toPlainText(),
             QStringLiteral("Obtaining firmware information\nDevice ID: 0x1a2b\n"));
    QCOMPARE(LogLineCount(&log), 3);
    QVERIFY(!log.document()->isUndoAvailable());

    // Clearing follows the window's steps: read-only blocks it.
    LogSelectAll(&log);
    LogClear(&log);
    QCOMPARE(LogLineCount(&log), 3);
    LogSetReadOnly(&log, false);
    LogSelectAll(&log);
    LogClear(&log);
    LogSetReadOnly(&log, true);
    QVERIFY(log.toPlainText().isEmpty());
    QVERIFY(log.isReadOnly());
  }

  void logHoldsAHundredThousandLinesAndScrollsToTheEnd() {
    std::unique_ptr<QWidget> root = LoadShipped(QStringLiteral("ENG"));
    QVERIFY(root);
    auto* log = root->findChild<QPlainTextEdit*>(QStringLiteral("DownloadInfoNewEdit"));
    root->resize(780, 720);
    root->show();
    QString chunk;
    for (int line = 0; line < 100000; ++line) {
      chunk += QStringLiteral("line %1\r\n").arg(line);
      if (chunk.size() > 60000) {
        LogAppend(log, chunk);
        chunk.clear();
      }
    }
    LogAppend(log, chunk);
    QVERIFY(LogLineCount(log) >= 100000);
    QCOMPARE(log->document()->firstBlock().text(), QStringLiteral("line 0"));
    LogScrollLines(log, LogLineCount(log));
    QScrollBar* bar = log->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    LogScrollLines(log, -10);
    QCOMPARE(bar->value(), bar->maximum() - 10);
  }

  void progressBarTakesMaxAndValue() {
    QProgressBar bar;
    ProgressSetMax(&bar, 4096);
    ProgressSetValue(&bar, 1024);
    QCOMPARE(bar.maximum(), 4096);
    QCOMPARE(bar.value(), 1024);
  }
};

VID_UI_TEST_MAIN(SkinTest)
#include "skin_test.moc"
