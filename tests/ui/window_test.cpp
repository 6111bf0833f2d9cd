// The main window without a device: initialisation, the port list, the file choice and the
// configuration, the typed path, the Start checks, the small commands, start requests while an
// operation runs, and closing while a note box holds the worker.
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <pugixml.hpp>

#include "platform/common_utility.h"
#include "resources/message_table.h"
#include "ui/controls.h"
#include "ui/message_box.h"
#include "window_fixture.h"

using namespace vid;
using vid::test::WindowFixture;

namespace {

// Looks the expected text up by its message-table id, so box tests compare against whatever the
// table yields and no wording is repeated in them.
QString Message(std::uint16_t id) {
  return QString::fromStdU16String(FormatMessage(id));
}

// The DownloadFilePath attribute of the saved configuration, or null when absent.
std::optional<std::string> SavedPath(const QByteArray& xml) {
  // pugixml returns null handles for missing nodes, so the chained lookup below needs no check at
  // each level. An unreadable document, which includes the empty bytes ConfigText returns when the
  // file is gone, gives the same null as an absent attribute.
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.constData(), xml.size())) return std::nullopt;
  const pugi::xml_attribute attribute =
      doc.child("AppConfig").child("Download").attribute("DownloadFilePath");
  if (!attribute) return std::nullopt;
  // An attribute that is present but empty gives an empty string, not null, so the two cases stay
  // distinct. The value is copied because the document that owns it is destroyed on return.
  return std::string(attribute.value());
}

// The path goes into the attribute as UTF-8 without any XML escaping, so callers must pass paths
// free of characters such as quotes, ampersands and angle brackets. A null QString gives an empty
// attribute.
QByteArray ConfigWithPath(const QString& path) {
  return "<AppConfig Language=\"ENG\"><Download DownloadFilePath=\"" + path.toUtf8() +
         "\"/></AppConfig>";
}

}  // namespace

// Every test that opens a window builds its own WindowFixture, so the configuration file, ports
// folder and window state start fresh and the tests do not depend on their order. Slots ending in
// _data supply the rows for the slot of the same name, which then runs once per row.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Open hands this folder to the window as its skin root. A failure in initTestCase makes Qt Test
  // skip the remaining tests, so a missing skin is reported once and not as a series of failed
  // windows.
  void initTestCase() { QVERIFY(!test::SkinSourceRoot().isEmpty()); }

  void initialisationSetsControlsFromSkinAndConfiguration() {
    WindowFixture f;
    QVERIFY(f.Open(ConfigWithPath(QStringLiteral("/opt/fw/app.bin"))));
    char16_t version[260] = {};
    QVERIFY(GetFileVersionW(u"", version, 260));
    QCOMPARE(ControlText(f.Control("title")),
             QStringLiteral("VID_Arer Firmware Updater ") + QString::fromUtf16(version));
    // Disabled whatever the skin says (the shipped one has it enabled).
    QVERIFY(!f.Control("StartDownloadButton")->isEnabled());
    // isVisibleTo asks whether the control would show if the window did, so the answer depends on
    // explicit hiding between the control and the window, not on what is on screen.
    for (const char* name :
         {"UpdateFirmwareInfoButton", "RunningMode", "DeviceId", "DownLoadLayout"}) {
      QVERIFY2(f.Control(name)->isVisibleTo(f.window.get()), name);
    }
    // The path is held in three places that must agree after loading: the control's text, its
    // tooltip and the filePath value in the window's State.
    QCOMPARE(ControlText(f.Control("DownloadFilePath")), QStringLiteral("/opt/fw/app.bin"));
    QCOMPARE(f.Control("DownloadFilePath")->toolTip(), QStringLiteral("/opt/fw/app.bin"));
    QCOMPARE(QString::fromStdU16String(f.window->State().filePath.Get()),
             QStringLiteral("/opt/fw/app.bin"));
    // The agreement window exists for the window's life, hidden: no agreement ships.
    QVERIFY(f.window->EulaDialog());
    // Looked up by object name among the window's children, the same way minimiseAndCloseButtons
    // later checks that closing has removed it.
    auto* eula = f.window->findChild<QDialog*>(QStringLiteral("EulaDialog"));
    QVERIFY(eula);
    QVERIFY(!eula->isVisible());
    QCOMPARE(f.window->Shadow()->Size(), 4);
    QVERIFY(f.window->Shadow()->IsShown());
  }

  // Type 0 lies outside the 1 to 3 range and has a row of its own: it must hide the information
  // controls just as 2 and 3 do, so only an exact 1 shows them.
  void variantsShowTheFirmwareInformationForTypeOneOnly_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("shown");
    QTest::newRow("1") << 1 << true;
    QTest::newRow("2") << 2 << false;
    QTest::newRow("3") << 3 << false;
    QTest::newRow("0") << 0 << false;
  }
  void variantsShowTheFirmwareInformationForTypeOneOnly() {
    QFETCH(int, type);
    QFETCH(bool, shown);
    WindowFixture f;
    QVERIFY(f.Open(test::kDefaultConfig, type));
    for (const char* name :
         {"UpdateFirmwareInfoButton", "RunningMode", "DeviceId", "DownLoadLayout"}) {
      QCOMPARE(f.Control(name)->isVisibleTo(f.window.get()), shown);
    }
  }

  // Two outcomes are kept apart: a missing element or attribute falls back to the program's
  // folder, while an attribute that is present but empty stays empty. Stored paths are cut to 259
  // characters, and the two long rows sit on either side of that limit.
  void storedPathAndItsFallbacks_data() {
    char folder[260] = {};
    // The expected fallback is taken at run time from this test process's own id, because the
    // folder depends on where the test binary was built.
    QVERIFY(GetProgramPathA(static_cast<std::uint32_t>(getpid()), folder));
    const QString program = QString::fromUtf8(folder);
    // One slash plus 258 letters is exactly 259 characters, the longest path kept whole. The next
    // one has 300, of which the slash and the first 258 letters survive.
    const QString long259 = QStringLiteral("/") + QString(258, QLatin1Char('a'));
    const QString long300 = QStringLiteral("/") + QString(299, QLatin1Char('b'));
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no AppConfig") << QByteArray("<Other/>") << program;
    QTest::newRow("no Download") << QByteArray("<AppConfig/>") << program;
    QTest::newRow("no attribute") << QByteArray("<AppConfig><Download/></AppConfig>") << program;
    QTest::newRow("empty value") << ConfigWithPath(QString()) << QString();
    QTest::newRow("259 characters") << ConfigWithPath(long259) << long259;
    QTest::newRow("300 characters") << ConfigWithPath(long300) << long300.left(259);
    QTest::newRow("Chinese") << ConfigWithPath(QString::fromUtf8("/固件/app.bin"))
                             << QString::fromUtf8("/固件/app.bin");
  }
  // Open writes the row's XML byte for byte before loading it, so the final comparison of the file
  // with that XML shows that merely opening the window saves nothing, even after a fallback was
  // applied.
  void storedPathAndItsFallbacks() {
    QFETCH(QByteArray, xml);
    QFETCH(QString, expected);
    WindowFixture f;
    QVERIFY(f.Open(xml));
    QCOMPARE(ControlText(f.Control("DownloadFilePath")), expected);
    QCOMPARE(f.Control("DownloadFilePath")->toolTip(), expected);
    // A missing Download element is added in memory; the file stays as it was.
    QCOMPARE(f.ConfigText(), xml);
  }

  void portListNamesTagsAndDevices() {
    WindowFixture f;
    QVERIFY(f.Open());
    // Both pairs stay open until the test ends, since the slave paths exist only while the pairs
    // do and the links point at them.
    test::Pty com3, com12;
    // The links are made after the window has opened, so it is the click on DetectDevice that has
    // to find them.
    QVERIFY(f.LinkPort(3, com3.path()) && f.LinkPort(12, com12.path()));
    f.Click("DetectDevice");
    auto* combo = f.Control<QComboBox>("DevicePortCombo");
    QCOMPARE(ComboCount(combo), 2);
    // The order is by port number: sorted as text, COM12 would come before COM3. The tag of each
    // item carries the bare number.
    QCOMPARE(ComboItemText(combo, 0), QStringLiteral("COM3"));
    QCOMPARE(ComboItemText(combo, 1), QStringLiteral("COM12"));
    QCOMPARE(ComboItemTag(combo, 0), std::uintptr_t{3});
    QCOMPARE(ComboItemTag(combo, 1), std::uintptr_t{12});
    QCOMPARE(ComboSelectedIndex(combo), 0);
    QVERIFY(f.Control("StartDownloadButton")->isEnabled());
    // Each item names its device and describes it; the combo's own tip follows the selection.
    const auto tip = [](const test::Pty& pty) {
      const QString path = QString::fromStdString(pty.path());
      return path + QStringLiteral(" — link to ") + path;
    };
    QCOMPARE(ComboItemToolTip(combo, 0), tip(com3));
    QCOMPARE(ComboItemToolTip(combo, 1), tip(com12));
    QCOMPARE(combo->toolTip(), tip(com3));
    // The selection is changed from code here, not by a key press, and the combo's own tooltip
    // still has to follow it.
    ComboSelect(combo, 1);
    QCOMPARE(combo->toolTip(), tip(com12));

    // A port that went away is no longer offered.
    QVERIFY(f.UnlinkPort(12));
    // Only the link was removed and the pseudo-terminal is still open, so the list must follow the
    // contents of the ports folder. The refresh also has to replace the old items: appending would
    // leave three.
    f.Click("DetectDevice");
    QCOMPARE(ComboCount(combo), 1);
    QCOMPARE(ComboItemText(combo, 0), QStringLiteral("COM3"));
  }

  // Finding nothing is not an error. The selection index is -1 and Start keeps the disabled state
  // it had on opening, whereas finding a port enables it.
  void noPortsLeavesTheListEmptyAndStartAsItWas() {
    WindowFixture f;
    QVERIFY(f.Open());
    f.Click("DetectDevice");
    QCOMPARE(ComboCount(f.Control<QComboBox>("DevicePortCombo")), 0);
    QCOMPARE(ComboSelectedIndex(f.Control<QComboBox>("DevicePortCombo")), -1);
    QVERIFY(!f.Control("StartDownloadButton")->isEnabled());
  }

  void choosingAFileSavesItInTheConfiguration() {
    WindowFixture f;
    QVERIFY(f.Open(ConfigWithPath(QStringLiteral("/old/fw.bin"))));
    // Path only builds a name inside the temporary folder and no such file is created, so choosing
    // a path saves it without requiring the file to exist.
    const QString chosen = f.Path("新固件.ufw");

    // Cancelled: nothing changes, nothing is written.
    QVERIFY(QFile::remove(f.ConfigPath()));
    // An empty optional is the injected chooser's way to cancel. The configuration file was
    // deleted just before, so a save would show as the file existing again, even one that wrote
    // identical content.
    f.nextChoice.reset();
    f.Click("PathButton");
    QCOMPARE(f.chooserCalls, 1);
    QCOMPARE(f.chooserInitial, QStringLiteral("/old/fw.bin"));
    QVERIFY(!QFileInfo::exists(f.ConfigPath()));
    QCOMPARE(ControlText(f.Control("DownloadFilePath")), QStringLiteral("/old/fw.bin"));

    f.nextChoice = chosen;
    f.Click("PathButton");
    // toStdString gives UTF-8, which is the form the attribute must have in the saved file.
    QCOMPARE(SavedPath(f.ConfigText()), std::optional(chosen.toStdString()));
    QCOMPARE(ControlText(f.Control("DownloadFilePath")), chosen);
    QCOMPARE(f.Control("DownloadFilePath")->toolTip(), chosen);
    QCOMPARE(QString::fromStdU16String(f.window->State().filePath.Get()), chosen);

    // The same choice again still rewrites the file.
    QVERIFY(QFile::remove(f.ConfigPath()));
    // nextChoice still holds the same path. With the file deleted again, only a real write can
    // bring it back, so skipping the save for an unchanged choice would fail here.
    f.Click("PathButton");
    QCOMPARE(f.chooserInitial, chosen);
    QCOMPARE(SavedPath(f.ConfigText()), std::optional(chosen.toStdString()));
  }

  void fileDialogOffersTheThreeFiltersAndSavesTheChoice() {
    WindowFixture f;
    f.realFileDialog = true;
    const QString folder = f.Path("fw");
    QVERIFY(QDir().mkpath(folder));
    const QString chosen = folder + QStringLiteral("/image");  // no extension
    QVERIFY(WindowFixture::WriteFile(chosen, QByteArray(16, 'x')));
    // The stored path is a folder here, and the dialog is expected to start in that folder itself,
    // not in its parent.
    QVERIFY(f.Open(ConfigWithPath(folder)));

    // The dialog runs its own event loop: drive it from a timer, as a user would.
    QStringList filters, before, after;
    QString start;
    // Starts as the window, not null, so that the later null check passes only if the driver found
    // the dialog and read its parent.
    QWidget* owner = f.window.get();
    QTimer driver;
    driver.setInterval(10);
    // The click on PathButton blocks inside the dialog's loop, so this callback polls every 10 ms
    // until a visible file dialog appears, then records its state and operates it.
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QFileDialog* dialog = nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible()) dialog = d;
      }
      if (!dialog) return;
      // Stopped before any key is sent, so that no later tick can operate the dialog a second
      // time.
      driver.stop();
      owner = dialog->parentWidget();
      filters = dialog->nameFilters();
      start = dialog->directory().absolutePath();
      auto* model = dialog->findChild<QFileSystemModel*>();
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      // Rejecting ends the dialog's loop when an expected part is missing. The recorded filter
      // lists then stay empty and the comparisons after the click fail, instead of the test
      // hanging.
      if (!model || !types || !name) return dialog->reject();
      // The model's filters are read before and after the type changes: first the default entry,
      // *.bin, then the last one, which End selects.
      before = model->nameFilters();
      types->setFocus();
      QTest::keyClick(types, Qt::Key_End);  // "All Files (*.*)"
      after = model->nameFilters();
      name->setFocus();
      // Only the bare name is typed, so the dialog has to resolve it against its current folder to
      // produce the full chosen path.
      QTest::keyClicks(name, QStringLiteral("image"));
      QTest::keyClick(name, Qt::Key_Return);
    });
    driver.start();
    // Never left waiting on a dialog the driver missed.
    QTimer::singleShot(10000, [] {
      // The callback captures nothing from the test because it can fire after the test's locals
      // are gone. In a normal run the dialog has long been closed by then.
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(widget)) d->reject();
      }
    });
    // Returns only when the dialog has ended, so the values recorded by the driver are complete
    // for the checks below.
    f.Click("PathButton");

    QCOMPARE(filters, (QStringList{QStringLiteral("Download Files (*.bin)"),
                                   QStringLiteral("Download Files (*.ufw)"),
                                   QStringLiteral("All Files (*.*)")}));
    QVERIFY(owner == nullptr);
    QCOMPARE(start, folder);
    QCOMPARE(before, QStringList{QStringLiteral("*.bin")});
    // "*.*" means every file, a name without a dot included.
    QCOMPARE(after, QStringList{QStringLiteral("*")});
    QCOMPARE(SavedPath(f.ConfigText()), std::optional(chosen.toStdString()));
    QCOMPARE(ControlText(f.Control("DownloadFilePath")), chosen);
    QCOMPARE(QString::fromStdU16String(f.window->State().filePath.Get()), chosen);
  }

  void closingWhileTheFileDialogRunsEndsItAndKeepsTheConfiguration() {
    WindowFixture f;
    f.realFileDialog = true;
    QVERIFY(f.Open());
    const QByteArray before = f.ConfigText();
    bool closedFromDialog = false;
    QTimer driver;
    driver.setInterval(10);
    // The callback closes the window from within the dialog's nested loop, while the PathButton
    // click is still on the stack. The window must end that loop and let the click return.
    QObject::connect(&driver, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible()) {
          driver.stop();
          closedFromDialog = true;
          f.window->close();  // as a signal or the session's end would, inside the dialog's loop
          // Leaves at once because the list of widgets was taken before the close, and its
          // remaining pointers may no longer be valid.
          return;
        }
      }
    });
    driver.start();
    QTimer::singleShot(10000, [] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(widget)) d->reject();
      }
    });
    QElapsedTimer timer;
    timer.start();
    f.Click("PathButton");
    QVERIFY(closedFromDialog);
    // The limit is half the 10 seconds of the fallback timer, so passing shows that the close
    // ended the dialog and not the fallback.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(f.window->IsClosed());
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // A dialog object that still exists is accepted as long as it is hidden, since its deletion
      // may be deferred.
      QVERIFY(!qobject_cast<QFileDialog*>(widget) || !widget->isVisible());
    }
    QCOMPARE(f.ConfigText(), before);
  }

  void choiceThatCannotBeStoredIsShownButNotSaved_data() {
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("choice");
    // Null means that the rewritten file has no such attribute, and a string is the exact value it
    // must hold.
    QTest::addColumn<std::optional<std::string>>("saved");
    QTest::newRow("no AppConfig") << QByteArray("<Settings/>") << QStringLiteral("/fw/a.bin")
                                  << std::optional<std::string>();
    // A lone surrogate has no narrow form: the attribute keeps its value.
    QTest::newRow("not convertible")
        << ConfigWithPath(QStringLiteral("/old.bin")) << QStringLiteral("/fw/") + QChar(0xD800)
        << std::optional<std::string>("/old.bin");
    // The contrast to the first row: AppConfig exists, so the missing Download element is supplied
    // and the choice is stored. Without AppConfig nothing is added.
    QTest::newRow("no Download yet") << QByteArray("<AppConfig/>") << QStringLiteral("/fw/b.bin")
                                     << std::optional<std::string>("/fw/b.bin");
  }
  void choiceThatCannotBeStoredIsShownButNotSaved() {
    QFETCH(QByteArray, xml);
    QFETCH(QString, choice);
    QFETCH(std::optional<std::string>, saved);
    WindowFixture f;
    QVERIFY(f.Open(xml));
    // With the file deleted first, its return proves that a save took place even in the rows where
    // the choice could not be put into the attribute. The file is then written with the old
    // content.
    QVERIFY(QFile::remove(f.ConfigPath()));
    f.nextChoice = choice;
    f.Click("PathButton");
    QVERIFY(QFileInfo::exists(f.ConfigPath()));
    QCOMPARE(SavedPath(f.ConfigText()), saved);
    QCOMPARE(ControlText(f.Control("DownloadFilePath")), choice);
  }

  void typedPathKeepsItsFirst259Characters() {
    WindowFixture f;
    QVERIFY(f.Open());
    const QByteArray before = f.ConfigText();
    auto* edit = f.Control<QLineEdit>("DownloadFilePath");
    edit->setFocus();
    // The text is 300 characters long. The edit keeps them all, while the State value and the
    // tooltip hold the slash and the first 258 letters. Typing leaves the configuration file
    // alone, unlike choosing a file.
    const QString typed = QStringLiteral("/") + QString(299, QLatin1Char('x'));
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), typed);
    const QString kept = typed.left(259);
    QCOMPARE(QString::fromStdU16String(f.window->State().filePath.Get()), kept);
    QCOMPARE(edit->toolTip(), kept);
    QCOMPARE(f.ConfigText(), before);
  }

  // The root folder exists, so its row shows that existence is not enough: the path must not name
  // a folder.
  void startWithoutAFileShowsThePromptBox_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/fw.bin");
    QTest::newRow("empty") << QString();
    QTest::newRow("folder") << QStringLiteral("/");
  }
  void startWithoutAFileShowsThePromptBox() {
    QFETCH(QString, path);
    WindowFixture f;
    QVERIFY(f.Open());
    // A port is needed only because detection enables Start. Without it the click below would land
    // on a disabled button and no box would appear.
    test::Pty port;
    QVERIFY(f.LinkPort(5, port.path()));
    f.Click("DetectDevice");
    // Typed as a user would: select all, then the new text (or nothing).
    auto* edit = f.Control<QLineEdit>("DownloadFilePath");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, path);
    QCOMPARE(QString::fromStdU16String(f.window->State().filePath.Get()), path);
    // Set to a value that a starting download would be expected to clear, so finding it still 1 at
    // the end shows that the refused start left the stop request untouched.
    f.window->State().stopRequest = 1;

    f.Click("StartDownloadButton");
    // The click has to return with the box still open, because it is this test that finds the box
    // and presses its button afterwards.
    QMessageBox* box = test::WaitForBox(kPromptBoxName, 2000);
    QVERIFY(box);
    QCOMPARE(box->text(), Message(10402));
    QCOMPARE(box->windowTitle(), QStringLiteral("Prompt"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    QCOMPARE(box->parentWidget(), f.window.get());
    test::PressOk(box);
    QTRY_VERIFY(test::VisibleBoxes(kPromptBoxName).isEmpty());
    // The path is checked before any operation begins, so the refused start is not counted as a
    // run.
    QCOMPARE(f.window->OperationsRun(), 0);
    QCOMPARE(f.window->State().stopRequest.load(), 1);
  }

  void stopButtonIsOfferedOnlyWhileADownloadRuns() {
    WindowFixture f;
    QVERIFY(f.Open());
    QVERIFY(f.Control("StopDownloadButton")->isVisible());
    QVERIFY(!f.Control("StopDownloadButton")->isEnabled());
    // A click on it now reaches nothing: no stop request is left behind for the next download.
    f.Click("StopDownloadButton");
    QCOMPARE(f.window->State().stopRequest.load(), 0);
    QVERIFY(f.Control("StopDownloadButton")->isVisible());

    // The query is no download: Stop stays disabled while it runs.
    test::Pty port;
    QVERIFY(f.LinkPort(4, port.path()));
    f.Click("DetectDevice");
    f.Click("UpdateFirmwareInfoButton");
    QVERIFY(f.window->IsOperationRunning());
    QVERIFY(!f.Control("StopDownloadButton")->isEnabled());
    // Lets the query run to its end before the fixture and the pseudo-terminal are torn down.
    QVERIFY(f.WaitIdle());
  }

  void clearButtonEmptiesTheReadOnlyLog() {
    WindowFixture f;
    QVERIFY(f.Open());
    auto* log = f.Control<QPlainTextEdit>("DownloadInfoNewEdit");
    // The log is read-only for the user, but appending from code still works. Clearing must not
    // change that flag.
    LogAppend(log, QStringLiteral("one\r\ntwo\r\n"));
    f.Click("ClearEditButton");
    QVERIFY(log->toPlainText().isEmpty());
    QVERIFY(log->isReadOnly());
  }

  void partitionChoiceSetsTheTag() {
    WindowFixture f;
    QVERIFY(f.Open());
    auto* combo = f.Control<QComboBox>("DownLoadAppCombo");
    combo->setFocus();
    // An arbitrary starting value, so that an unwanted write by the key press on the empty list
    // would be noticed.
    f.window->State().partitionTag = 7;
    QTest::keyClick(combo, Qt::Key_Down);  // no items: nothing to choose
    QCOMPARE(f.window->State().partitionTag.load(), 7u);
    ComboAdd(combo, QStringLiteral("App0"), 1);
    // This tag is 2147483648, one more than a signed 32-bit integer can hold, so the row also
    // checks that it passes through the combo and State unchanged.
    ComboAdd(combo, QStringLiteral("Unknown"), 0x80000000u);
    ComboSelect(combo, 0);
    // Down moves from index 0 to index 1, and the tag of the new item must arrive in State.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(f.window->State().partitionTag.load(), 0x80000000u);
    // A choice on the port list is not a partition choice.
    auto* ports = f.Control<QComboBox>("DevicePortCombo");
    // These tags differ from the current partition tag: if the port list shared the partition
    // handler, the Down key would set it to 2.
    ComboAdd(ports, QStringLiteral("COM1"), 1);
    ComboAdd(ports, QStringLiteral("COM2"), 2);
    ComboSelect(ports, 0);
    ports->setFocus();
    QTest::keyClick(ports, Qt::Key_Down);
    QCOMPARE(f.window->State().partitionTag.load(), 0x80000000u);
  }

  void minimiseAndCloseButtons() {
    WindowFixture f;
    QVERIFY(f.Open());
    f.Click("MinBtn");
    QTRY_VERIFY(f.window->isMinimized());
    f.window->showNormal();
    f.Click("CloseBtn");
    // The fixture still owns the window object, so its state can be read after closing. The close
    // itself must hide the window, drop the agreement dialog and the shadow, and raise the stop
    // request.
    QVERIFY(f.window->IsClosed());
    QVERIFY(!f.window->isVisible());
    QVERIFY(!f.window->EulaDialog());
    QVERIFY(!f.window->findChild<QDialog*>(QStringLiteral("EulaDialog")));
    QCOMPARE(f.window->State().stopRequest.load(), 1);
    QVERIFY(f.window->Shadow() == nullptr);
  }

  void queryWithoutPortsNotesAndReenablesTheButtons() {
    WindowFixture f;
    QVERIFY(f.Open());
    f.Click("UpdateFirmwareInfoButton");
    // The query starts although there is no port, and it is the running operation that reports
    // this through the note box.
    QMessageBox* box = test::WaitForBox(kNoteBoxName);
    QVERIFY(box);
    QCOMPARE(box->text(), Message(10403));
    // The worker waits for the box: the buttons stay disabled until it is closed.
    QTRY_VERIFY(!f.Control("DetectDevice")->isEnabled());
    QVERIFY(f.window->IsOperationRunning());
    test::PressOk(box);
    QVERIFY(f.WaitIdle());
    QTRY_VERIFY(f.Control("DetectDevice")->isEnabled());
    // Start was disabled when the window opened without ports, yet it is enabled once the
    // operation ends: the end of an operation enables it regardless of the port list.
    QTRY_VERIFY(f.Control("StartDownloadButton")->isEnabled());
    QCOMPARE(f.window->OperationsRun(), 1);
  }

  // The refusal names the operation already running, not the one requested: the second request is
  // the query in both rows, and only the message id differs.
  void secondStartWhileAnOperationRunsIsRefused_data() {
    QTest::addColumn<bool>("download");
    QTest::addColumn<int>("refusal");
    QTest::newRow("query runs") << false << 10400;
    QTest::newRow("download runs") << true << 10401;
  }
  void secondStartWhileAnOperationRunsIsRefused() {
    QFETCH(bool, download);
    QFETCH(int, refusal);
    WindowFixture f;
    QVERIFY(f.Open());
    // A port with nobody on the other side: every command waits out its time-out, so the
    // operation runs for seconds.
    test::Pty silent;
    QVERIFY(f.LinkPort(4, silent.path()));
    f.Click("DetectDevice");
    if (download) {
      // The download needs an existing file to get past the check on the path, so a small one of
      // 64 bytes is written and chosen.
      QVERIFY(WindowFixture::WriteFile(f.Path("fw.bin"), QByteArray(64, '\x5a')));
      f.nextChoice = f.Path("fw.bin");
      f.Click("PathButton");
      // The partition list has no items in this test, so the tag is set directly.
      f.window->State().partitionTag = 1;
      f.Click("StartDownloadButton");
    } else {
      f.Click("UpdateFirmwareInfoButton");
    }
    // Checked without waiting, so the operation must count as running by the time the click
    // returns. The button states may follow later, which is why the next check retries.
    QVERIFY(f.window->IsOperationRunning());
    QTRY_VERIFY(!f.Control("StartDownloadButton")->isEnabled());

    // The query button stays enabled during an operation; its start is refused.
    f.Click("UpdateFirmwareInfoButton");
    QMessageBox* refused = test::WaitForBox(kNoteBoxName, 2000);
    QVERIFY(refused);
    QCOMPARE(refused->text(), Message(static_cast<std::uint16_t>(refusal)));
    test::PressOk(refused);
    QVERIFY(f.WaitIdle());
    // The count stays at one because the refused request never became an operation. The first one
    // carries on undisturbed to its own end.
    QCOMPARE(f.window->OperationsRun(), 1);
    QTRY_VERIFY(f.Control("StartDownloadButton")->isEnabled());
    QVERIFY(test::VisibleBoxes(kNoteBoxName).isEmpty());
  }

  // The two boxes differ in who waits: the note box holds a running operation's worker, while the
  // prompt box appears with no operation at all.
  void closingWhileABoxIsOpenEndsPromptly_data() {
    QTest::addColumn<bool>("operationBox");
    QTest::newRow("note box holding the worker") << true;
    QTest::newRow("prompt box of the Start command") << false;
  }
  void closingWhileABoxIsOpenEndsPromptly() {
    QFETCH(bool, operationBox);
    WindowFixture f;
    QVERIFY(f.Open());
    const char* name = operationBox ? kNoteBoxName : kPromptBoxName;
    if (operationBox) {
      f.Click("UpdateFirmwareInfoButton");
    } else {
      // This port lives only to the end of the block. That is enough, since it serves to enable
      // Start and the empty path is refused before any operation could use it.
      test::Pty port;
      QVERIFY(f.LinkPort(1, port.path()));
      f.Click("DetectDevice");
      f.Click("StartDownloadButton");  // the path is the configuration's empty one
    }
    QVERIFY(test::WaitForBox(name));
    // Confirms the setup before closing: an operation is in progress for the note box and none for
    // the prompt box.
    QCOMPARE(f.window->IsOperationRunning(), operationBox);
    // The box is modal, so this close comes from the program (as on a session's end).
    QElapsedTimer timer;
    timer.start();
    // Nobody presses the button, so the close has to release the worker from the box itself. The
    // operation must have ended by the time close returns, as the check below does not wait,
    // whereas the box may take a little longer to vanish.
    f.window->close();
    QVERIFY(timer.elapsed() < 2000);
    QVERIFY(f.window->IsClosed());
    QVERIFY(!f.window->IsOperationRunning());
    QTRY_VERIFY(test::VisibleBoxes(name).isEmpty());
  }
};

// The moc output is included after this line because the Q_OBJECT class is defined in a source
// file. Without it the class's meta-object would be undefined at link time.
VID_UI_TEST_MAIN(WindowTest)
#include "window_test.moc"
