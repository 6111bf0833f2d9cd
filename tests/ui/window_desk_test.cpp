// The window as a desk tool: its size on small and scaled screens, the port list at start with the
// remembered port and baud rate, a dropped file, the log's timestamps and saving, and the Language
// menu. Each keeps the documented controls and the configuration as it was when not used.
#include <QAction>
#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <pugixml.hpp>

#include "ui/controls.h"
#include "ui/event_sink.h"
#include "window_fixture.h"

using namespace vid;
using vid::test::WindowFixture;

namespace {

// An attribute of the saved configuration: AppConfig's when element is empty, else the named
// child's; null when absent.
std::optional<std::string> Saved(const QByteArray& xml, const char* element, const char* name) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.constData(), xml.size())) return std::nullopt;
  pugi::xml_node node = doc.child("AppConfig");
  if (*element) node = node.child(element);
  const pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

// Drags data over the window and drops it there, as a file manager would; whether it was taken.
bool Drop(QWidget* window, QMimeData* data) {
  const QPoint at = window->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

QMimeData* Urls(const QList<QUrl>& urls) {
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

}  // namespace

class WindowDeskTest : public QObject {
  Q_OBJECT

 private slots:
  // Free areas in device-independent pixels: a 1366×768 screen at 100 % and 125 %, a 1920×1080
  // one at 150 % (the panel taking 32 px), and a large one. The window keeps the skin's size where it fits, never
  // leaves the free area at the sensible scalings, and never shrinks below the layout's minimum.
  void windowFitsTheScreen_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("available");
    QTest::addColumn<bool>("whole");  // the skin's own size fits
    for (const char* language : {"ENG", "CHS", "CHT"}) {
      const QString l = QString::fromLatin1(language);
      QTest::addRow("%s 1366x768 100%%", language) << l << QSize(1366, 736) << true;
      QTest::addRow("%s 1366x768 125%%", language) << l << QSize(1093, 582) << false;
      QTest::addRow("%s 1920x1080 150%%", language) << l << QSize(1280, 688) << false;
      QTest::addRow("%s 2560x1440", language) << l << QSize(2560, 1400) << true;
    }
  }
  void windowFitsTheScreen() {
    QFETCH(QString, language);
    QFETCH(QSize, available);
    QFETCH(bool, whole);
    WindowFixture f;
    QVERIFY(f.Open(test::kDefaultConfig, 1, language));
    const QSize skin = f.window->Skin()->size();
    f.window->FitToScreen(QRect(QPoint(0, 0), available));
    const QSize size = f.window->size();
    QVERIFY2(size.width() >= f.window->minimumSizeHint().width() &&
                 size.height() >= f.window->minimumSizeHint().height(),
             qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    if (whole) {
      QCOMPARE(size, skin);
    } else {
      // Room left for a title bar of up to 48 px.
      QVERIFY2(size.height() + 48 <= available.height() && size.width() <= available.width(),
               qPrintable(QStringLiteral("%1x%2 in %3x%4")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(available.width())
                              .arg(available.height())));
    }
    // Resizable down to its minimum, which leaves the log view a few lines.
    f.window->resize(f.window->minimumSizeHint());
    QTest::qWait(0);
    QVERIFY(f.Control("DownloadInfoNewEdit")->height() >= 50);
  }

  void portsAtStartSelectTheRememberedPortAndBaudRate_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::newRow("remembered") << QByteArray(
        "<AppConfig Language=\"ENG\"><Download DevicePort=\"COM7\" Baudrate=\"115200\"/>"
        "</AppConfig>") << "COM7"
                                << "115200";
    // Without the attributes the window behaves as before: the first port, the skin's rate.
    QTest::newRow("nothing remembered") << QByteArray(test::kDefaultConfig) << "COM5"
                                        << "256000";
    QTest::newRow("remembered port gone")
        << QByteArray("<AppConfig Language=\"ENG\"><Download DevicePort=\"COM9\"/></AppConfig>")
        << "COM5"
        << "256000";
    QTest::newRow("empty values") << QByteArray(
        "<AppConfig Language=\"ENG\"><Download DevicePort=\"\" Baudrate=\"\"/></AppConfig>")
                                  << "COM5"
                                  << "256000";
  }
  void portsAtStartSelectTheRememberedPortAndBaudRate() {
    QFETCH(QByteArray, config);
    QFETCH(QString, port);
    QFETCH(QString, baud);
    WindowFixture f;
    test::Pty com5, com7;
    QVERIFY(f.LinkPort(5, com5.path()) && f.LinkPort(7, com7.path()));
    QVERIFY(f.Open(config));
    // Initialisation itself lists nothing; start-up does, as a click on DetectDevice.
    QCOMPARE(ComboCount(f.Control<QComboBox>("DevicePortCombo")), 0);
    f.window->ListPortsAtStart();
    auto* combo = f.Control<QComboBox>("DevicePortCombo");
    QCOMPARE(ComboCount(combo), 2);
    QCOMPARE(ComboItemText(combo, ComboSelectedIndex(combo)), port);
    QVERIFY(f.Control("StartDownloadButton")->isEnabled());
    QCOMPARE(ControlText(f.Control("Baudrate")), baud);
    // Nothing is written by merely starting.
    QCOMPARE(f.ConfigText(), config);
  }

  void startingAnOperationRemembersPortAndBaudRate() {
    WindowFixture f;
    test::Pty com5, com7;
    QVERIFY(f.LinkPort(5, com5.path()) && f.LinkPort(7, com7.path()));
    QVERIFY(f.Open(QByteArray("<AppConfig Language=\"ENG\" Other=\"kept\"><Download "
                              "DownloadFilePath=\"/fw/a.bin\"/></AppConfig>")));
    f.window->ListPortsAtStart();
    ComboSelect(f.Control<QComboBox>("DevicePortCombo"), 1);
    SetControlText(f.Control("Baudrate"), QStringLiteral("921600"));
    f.Click("UpdateFirmwareInfoButton");
    QVERIFY(f.WaitIdle());
    const QByteArray saved = f.ConfigText();
    QCOMPARE(Saved(saved, "Download", kPortAttribute), std::optional<std::string>("COM7"));
    QCOMPARE(Saved(saved, "Download", kBaudrateAttribute), std::optional<std::string>("921600"));
    QCOMPARE(Saved(saved, "Download", "DownloadFilePath"), std::optional<std::string>("/fw/a.bin"));
    QCOMPARE(Saved(saved, "", "Other"), std::optional<std::string>("kept"));

    // The next window starts where this one left off.
    f.window.reset();
    QVERIFY(f.Open(QByteArray()));
    f.window->ListPortsAtStart();
    auto* combo = f.Control<QComboBox>("DevicePortCombo");
    QCOMPARE(ComboItemText(combo, ComboSelectedIndex(combo)), QStringLiteral("COM7"));
    QCOMPARE(ControlText(f.Control("Baudrate")), QStringLiteral("921600"));
  }

  void droppedFileIsTheChosenFile_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("taken");
    QTest::newRow("one image file") << "file" << true;
    QTest::newRow("a folder") << "folder" << false;
    QTest::newRow("two files") << "two" << false;
    QTest::newRow("a web address") << "web" << false;
    QTest::newRow("a file that is gone") << "gone" << false;
  }
  void droppedFileIsTheChosenFile() {
    QFETCH(QString, what);
    QFETCH(bool, taken);
    WindowFixture f;
    QVERIFY(f.Open());
    const QString file = f.Path("new image.ufw");
    QVERIFY(WindowFixture::WriteFile(file, QByteArray(8, 'x')));
    const QString before = ControlText(f.Control("DownloadFilePath"));
    const QByteArray config = f.ConfigText();
    QList<QUrl> urls;
    if (what == QLatin1String("file")) urls = {QUrl::fromLocalFile(file)};
    if (what == QLatin1String("folder")) urls = {QUrl::fromLocalFile(f.Path("ports"))};
    if (what == QLatin1String("two")) urls = {QUrl::fromLocalFile(file), QUrl::fromLocalFile(file)};
    if (what == QLatin1String("web")) urls = {QUrl(QStringLiteral("https://example.org/a.bin"))};
    if (what == QLatin1String("gone")) urls = {QUrl::fromLocalFile(f.Path("absent.bin"))};
    std::unique_ptr<QMimeData> data(Urls(urls));
    QCOMPARE(Drop(f.window.get(), data.get()), taken);
    if (taken) {
      QCOMPARE(ControlText(f.Control("DownloadFilePath")), file);
      QCOMPARE(f.Control("DownloadFilePath")->toolTip(), file);
      QCOMPARE(QString::fromStdU16String(f.window->State().filePath.Get()), file);
      QCOMPARE(Saved(f.ConfigText(), "Download", "DownloadFilePath"),
               std::optional(file.toStdString()));
    } else {
      QCOMPARE(ControlText(f.Control("DownloadFilePath")), before);
      QCOMPARE(f.ConfigText(), config);
    }
    // The path box hands a drop to the window instead of typing the address into itself.
    QVERIFY(!f.Control("DownloadFilePath")->acceptDrops());
  }

  void stampLogLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("atLineStart");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one line") << "Downloading\r\n" << true << "T Downloading\r\n";
    QTest::newRow("two lines") << "a\r\nb\r\n" << true << "T a\r\nT b\r\n";
    QTest::newRow("continues a line") << "tail\r\nnext" << false << "tail\r\nT next";
    QTest::newRow("no line end") << "Current Firmware: App0" << true << "T Current Firmware: App0";
    QTest::newRow("empty") << "" << true << "";
    QTest::newRow("bare LF") << "x\ny" << true << "T x\nT y";
  }
  void stampLogLines() {
    QFETCH(QString, text);
    QFETCH(bool, atLineStart);
    QFETCH(QString, expected);
    QCOMPARE(StampLogLines(text, atLineStart, QStringLiteral("T ")), expected);
  }

  void timestampsOnRequestAndSaveLog() {
    WindowFixture f;
    QVERIFY(f.Open());
    f.window->Events().AppendLog(u"plain\r\n");
    QTRY_COMPARE(f.Log(), QStringLiteral("plain\n"));
    QAction* stamps = f.window->TimestampsAction();
    QVERIFY(stamps && stamps->isCheckable() && !stamps->isChecked());
    stamps->trigger();
    f.window->Events().AppendLog(u"first\r\nsecond");
    f.window->Events().AppendLog(u" half\r\n");
    QTRY_VERIFY(f.Log().count(QLatin1Char('\n')) == 3);
    const QRegularExpression stamped(QStringLiteral(
        R"(^plain\n\[\d\d:\d\d:\d\d\.\d{3}\] first\n\[\d\d:\d\d:\d\d\.\d{3}\] second half\n$)"));
    QVERIFY2(stamped.match(f.Log()).hasMatch(), qPrintable(f.Log()));
    stamps->trigger();
    f.window->Events().AppendLog(u"plain again\r\n");
    QTRY_VERIFY(f.Log().endsWith(QStringLiteral("half\nplain again\n")));

    // Saved as shown, through the menu's chooser.
    const QString file = f.Path("saved.log");
    f.nextLogFile = file;
    auto* save = f.window->findChild<QAction*>(QStringLiteral("SaveLogAction"));
    QVERIFY(save);
    save->trigger();
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), f.Log());

    // A file that cannot be written: false, and the log says where and why; cancelled: nothing.
    const QString shown = f.Log();
    QVERIFY(!f.window->SaveLogTo(f.Path("no such folder/x.log")));
    QVERIFY2(f.Log().startsWith(shown) && f.Log().contains(f.Path("no such folder/x.log")),
             qPrintable(f.Log()));
    const QString afterFailure = f.Log();
    f.nextLogFile.reset();
    save->trigger();
    QCOMPARE(f.Log(), afterFailure);
  }

  void languageMenuWritesLanguageForTheNextStart_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("CHT") << "CHT";
    QTest::newRow("CHS") << "CHS";
  }
  void languageMenuWritesLanguageForTheNextStart() {
    QFETCH(QString, code);
    WindowFixture f;
    QVERIFY(f.Open(QByteArray(
        "<AppConfig Language=\"ENG\"><Download DownloadFilePath=\"/fw/a.bin\"/></AppConfig>")));
    auto* english = f.window->findChild<QAction*>(QStringLiteral("LanguageENG"));
    auto* chosen = f.window->findChild<QAction*>(QStringLiteral("Language") + code);
    QVERIFY(english && chosen);
    QVERIFY(english->isChecked() && !chosen->isChecked());
    const QString title = ControlText(f.Control("StartDownloadButton"));
    chosen->trigger();
    QCOMPARE(Saved(f.ConfigText(), "", "Language"), std::optional(code.toStdString()));
    QCOMPARE(Saved(f.ConfigText(), "Download", "DownloadFilePath"),
             std::optional<std::string>("/fw/a.bin"));
    QVERIFY(chosen->isChecked() && !english->isChecked());
    // This window keeps its skin; the log says when the change comes.
    QCOMPARE(ControlText(f.Control("StartDownloadButton")), title);
    QVERIFY2(f.Log().contains(code) && f.Log().contains(QStringLiteral("next start")),
             qPrintable(f.Log()));
  }
};

VID_UI_TEST_MAIN(WindowDeskTest)
#include "window_desk_test.moc"
