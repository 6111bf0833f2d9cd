// The toolkit layer: the shipped skins, the skin reader and its refusals, the skin window's
// notifications, shadow and dragging, and the control operations.
#include "ui/skin.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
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
#include <climits>

#include "ui/controls.h"
#include "ui/download_dlg.h"
#include "ui/skin_layout.h"
#include "ui/skin_window.h"
#include "ui_test_support.h"

using namespace vid;

namespace {

// Stands in for the dialog in these tests. Overriding Notify turns every notification into one
// entry, the type, a space and the sender's name, such as "click DetectDevice", so a test can
// compare the whole sequence and also catch a notification too many.
class RecordingWindow : public SkinWindow {
 public:
  using SkinWindow::SkinWindow;
  QStringList seen;

 protected:
  void Notify(const Notification& n) override { seen << n.type + QLatin1Char(' ') + n.sender; }
};

// Loads a skin from the source tree with the download dialog's own list of required controls, so a
// root that is not null already proves that each of them is there with a fitting class. On a
// refusal the reason goes to the test log and the caller gets null.
std::unique_ptr<QWidget> LoadShipped(const QString& language) {
  LoadedSkin skin = LoadSkin(SkinFilePath(test::SkinSourceRoot(), language),
                             CTeskDownloadDlg::RequiredControls());
  if (!skin.root) qWarning() << skin.error;
  // The move is required: root is a member of a local, not a local itself, so the return would
  // otherwise try to copy a unique_ptr and not compile.
  return std::move(skin.root);
}

// Succeeds only if every byte was taken; a short write or an error compares unequal to the size.
// The QFile closes as it leaves scope, so the content is flushed before the caller has the skin
// reader open the same path.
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

// Looks at single UTF-16 units, so one Han character of the basic plane is enough to answer true.
// A character stored as a surrogate pair would not be recognised.
bool HasHan(const QString& text) {
  for (QChar c : text) {
    if (c.script() == QChar::Script_Han) return true;
  }
  return false;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, and a slot with the suffix _data supplies
// the rows for the slot of the same name. The class has no fields: every test builds its own
// widgets and files, so none depends on what ran before it.
class SkinTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows pin down that the language goes into the path untouched: "eng" is not raised to upper
  // case, an empty language leaves two slashes in a row instead of falling back on a default, and
  // FRA is accepted because only a string is built and no file is looked up.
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

  // The second column says whether the start button's caption must hold Han characters.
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
    // LoadShipped has already vouched for the required controls. Optional ones are not part of
    // that check, so they have to be looked up here by name.
    QVERIFY(baud);
    QVERIFY(baud->isEditable());
    QCOMPARE(ControlText(baud), QStringLiteral("256000"));
    QVERIFY(root->findChild<QWidget*>(QStringLiteral("DownLoadLayout")));

    auto* start = root->findChild<QPushButton*>(QStringLiteral("StartDownloadButton"));
    // Compares for equality, so it fails in both directions: for a Chinese skin left in English
    // and for an English skin holding Chinese text.
    QCOMPARE(HasHan(start->text()), chinese);
    if (chinese) {
      // The glyphs come from a font that has them, not from a fallback box.
      start->ensurePolished();
      // The metrics have to be made after the polish. The skin is never shown here, and until a
      // widget is polished its font need not be the one its style or style sheet gives it.
      const QFontMetrics metrics(start->font());
      for (QChar c : start->text()) {
        if (c.script() == QChar::Script_Han) QVERIFY2(metrics.inFont(c), qPrintable(start->text()));
      }
    }
  }

  // Guards against one Chinese skin being a copy of the other. The two captions share their middle
  // characters and differ in the first and the last, so the whole text is compared.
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

  // Missing and wrongly typed controls are gathered and reported together, unlike damage to the
  // layout itself, where the reader stops at the first problem. The partial skin is a valid
  // layout, so the refusal can come only from the check of the controls.
  void everyMissingControlIsNamedInOneMessage() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Download_FW.xml"));
    QVERIFY(WriteFile(file, kPartialSkin));
    LoadedSkin skin = LoadSkin(file, CTeskDownloadDlg::RequiredControls());
    QVERIFY(!skin.root);
    QVERIFY2(skin.error.contains(file), qPrintable(skin.error));
    for (const ControlRequirement& need : CTeskDownloadDlg::RequiredControls()) {
      const QString name = QString::fromLatin1(need.name);
      // The title is the one requirement the partial skin meets; every other name must turn up in
      // the message.
      if (name == QLatin1String("title")) continue;
      QVERIFY2(skin.error.contains(name), qPrintable(name));
    }
    // A control that exists with the wrong class is listed with the class it has and the class it
    // needs, so it can be told from one that is absent.
    QVERIFY2(skin.error.contains(QStringLiteral("DevicePortCombo (a QLabel, needs a QComboBox)")),
             qPrintable(skin.error));
    QVERIFY(!skin.error.contains(QStringLiteral("title,")));
  }

  // Both loads pass an empty list of required controls, so the errors can come only from opening
  // and parsing the file.
  void unreadableAndMalformedSkinsFail() {
    QTemporaryDir dir;
    const QString absent = dir.filePath(QStringLiteral("absent.xml"));
    LoadedSkin missing = LoadSkin(absent, {});
    QVERIFY(!missing.root);
    QVERIFY(missing.error.contains(absent));

    const QString garbage = dir.filePath(QStringLiteral("garbage.xml"));
    // The text breaks off inside a start tag, as in a file cut short.
    QVERIFY(WriteFile(garbage, "<ui version=\"4.0\"><widget class="));
    LoadedSkin bad = LoadSkin(garbage, {});
    QVERIFY(!bad.root);
    QVERIFY2(bad.error.contains(QStringLiteral("not a valid layout")), qPrintable(bad.error));
  }

  // Each row damages the shipped skin (every place the text "from" occurs) or replaces it whole,
  // the way a hand edit, a newer Designer or a cut-off copy does; the reader refuses it at the first
  // problem, and the message names the file, the problem and its line.
  void damagedSkinsAreRefusedByName_data() {
    // The line numbers in the expected problems are positions in the shipped English skin after
    // the replacement. Adding or removing a line in that skin shifts them for everything below,
    // and the rows must then be updated with it.
    QTest::addColumn<QByteArray>("from");  // empty: the skin is "to" alone
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("problem");
    const auto form = [](const char* body) {
      return QByteArray("<ui version=\"4.0\"><widget class=\"QWidget\" name=\"Form\">") + body +
             "</widget></ui>";
    };
    // Puts one item into a grid layout inside that smallest skin. The temporary byte array behind
    // constData() lives until form has returned its own copy.
    const auto grid = [&form](const char* item) {
      return form((QByteArray("<layout class=\"QGridLayout\" name=\"g\">") + item + "</layout>")
                      .constData());
    };
    // Classes.
    QTest::newRow("nested layout lost its class")
        << QByteArray("<layout class=\"QVBoxLayout\" name=\"bodyLayout\">")
        << QByteArray("<layout name=\"bodyLayout\">")
        << "a <layout> \"bodyLayout\" has no class (line 139)";
    QTest::newRow("nested layout of a class the reader lacks")
        << QByteArray("<layout class=\"QVBoxLayout\" name=\"bodyLayout\">")
        << QByteArray("<layout class=\"QFlowLayout\" name=\"bodyLayout\">")
        << "a <layout> \"bodyLayout\" has the class QFlowLayout, which the skin reader does not "
           "build (line 139)";
    // A class made up of one blank counts as no class, so it gets the same message as a missing
    // attribute, not one about an unknown class.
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
        << "a <widget> \"DownloadWindow\" has no class (line 4)";
    QTest::newRow("control of a class Qt lacks")
        << QByteArray("<widget class=\"QLabel\" name=\"FileSize\">")
        << QByteArray("<widget class=\"FancyLabel\" name=\"FileSize\">")
        << "a <widget> \"FileSize\" has the class FancyLabel, which the skin reader does not build";
    // Qt classes the skins do not use, among them those that once allocated for a number unchecked.
    QTest::newRow("table widget")
        << QByteArray() << form("<widget class=\"QTableWidget\" name=\"t\"><property name=\"rowCount\">"
                                "<number> 2000000000 </number></property></widget>")
        << "a <widget> \"t\" has the class QTableWidget, which the skin reader does not build (line 1)";
    // The replacement closes the tree widget and opens a label named x, so the closing tag left
    // over from the original label still has a partner. The XML stays well formed and the class is
    // the only thing to refuse.
    QTest::newRow("tree widget")
        << QByteArray("<widget class=\"QLabel\" name=\"FileSize\">")
        << QByteArray("<widget class=\"QTreeWidget\" name=\"FileSize\"><property name=\"columnCount\">"
                      "<number>1000000000</number></property></widget><widget class=\"QLabel\" name=\"x\">")
        << "has the class QTreeWidget, which the skin reader does not build";
    QTest::newRow("form layout")
        << QByteArray() << form("<layout class=\"QFormLayout\" name=\"f\"/>")
        << "has the class QFormLayout, which the skin reader does not build";
    QTest::newRow("layout inside a label")
        << QByteArray("<widget class=\"QLabel\" name=\"FileSize\">")
        << QByteArray("<widget class=\"QLabel\" name=\"FileSize\"><layout class=\"QVBoxLayout\"/>")
        << "a <layout> inside the QLabel \"FileSize\", which holds none (line 369)";
    QTest::newRow("second layout")
        << QByteArray() << form("<layout class=\"QVBoxLayout\"/><layout class=\"QHBoxLayout\"/>")
        << "a second <layout> inside the QWidget \"Form\" (line 1)";
    // Properties and their values.
    QTest::newRow("property the class lacks")
        << QByteArray("<property name=\"placeholderText\">")
        << QByteArray("<property name=\"placeholderTxet\">")
        << "a QLineEdit has no property \"placeholderTxet\" (line 349)";
    // The property exists in QLineEdit but Qt gives it no setter. It has to be told apart from an
    // unknown name, hence a different message from the row above.
    QTest::newRow("read-only property")
        << QByteArray("<property name=\"placeholderText\">") << QByteArray("<property name=\"acceptableInput\">")
        << "the property acceptableInput of a QLineEdit cannot be set (line 349)";
    // The replacement hits every true in the skin, and the message must name the first one in file
    // order, the editable property of a combo box.
    QTest::newRow("value of another type")
        << QByteArray("<bool>true</bool>") << QByteArray("<number>1</number>")
        << "the property editable of a QComboBox does not take a <number> (line 209)";
    QTest::newRow("kind of value the reader lacks")
        << QByteArray("<string>Stop</string>") << QByteArray("<cstring>Stop</cstring>")
        << "a value of the kind <cstring>, which the skin reader does not know (line 472)";
    QTest::newRow("no value")
        << QByteArray("<string>Stop</string>") << QByteArray()
        << "a <property> without a value (line 473)";
    QTest::newRow("two values")
        << QByteArray("<string>Stop</string>") << QByteArray("<string>Stop</string><string>Go</string>")
        << "a <property> with more than one value (line 472)";
    QTest::newRow("boolean neither true nor false")
        << QByteArray("<bool>false</bool>") << QByteArray("<bool>no</bool>")
        << "a <bool> of \"no\", not true or false (line 401)";
    // The wrong key begins with a valid one, so matching a prefix would not be enough.
    QTest::newRow("enumeration key it lacks")
        << QByteArray("<enum>Qt::NoFocus</enum>") << QByteArray("<enum>Qt::NoFocusAtAll</enum>")
        << "\"Qt::NoFocusAtAll\" is no value of Qt::FocusPolicy (line 117)";
    // QTextEdit has a WidgetWidth as well, so the key alone would match. The scope written in
    // front of it must belong to the enumeration the property uses.
    QTest::newRow("key of another enumeration's scope")
        << QByteArray("QPlainTextEdit::WidgetWidth") << QByteArray("QTextEdit::WidgetWidth")
        << "\"QTextEdit::WidgetWidth\" is no value of QPlainTextEdit::LineWrapMode";
    QTest::newRow("number that is not whole")
        << QByteArray("<number>100001</number>") << QByteArray("<number>1e5</number>")
        << "a <number> is \"1e5\", not a whole number";
    // 4294967296 is 2 to the power of 32, which would become 0 if it were cut down to 32 bits. The
    // range therefore has to be checked before the number is narrowed to an int.
    QTest::newRow("number beyond an int")
        << QByteArray("<number>100</number>") << QByteArray("<number>4294967296</number>")
        << "a <number> is 4294967296, outside -2147483648 to 2147483647 (line 410)";
    // The upper limit of 16777215 is QWIDGETSIZE_MAX, the largest extent Qt allows a widget.
    QTest::newRow("negative spacing")
        << QByteArray("<number>24</number>") << QByteArray("<number>-24</number>")
        << "the spacing of a QHBoxLayout is -24, outside 0 to 16777215 (line 365)";
    QTest::newRow("margin of text")
        << QByteArray("<number>14</number>") << QByteArray("<string>14</string>")
        << "the leftMargin of a QVBoxLayout is a <string>, not a <number>";
    QTest::newRow("negative width")
        << QByteArray("<width>760</width>") << QByteArray("<width>-760</width>")
        << "a <rect>'s width is -760, outside 0 to 16777215 (line 9)";
    QTest::newRow("rect without its height")
        << QByteArray("<height>680</height>") << QByteArray()
        << "a <rect> without its <height> (line 11)";
    QTest::newRow("size policy of a kind Qt lacks")
        << QByteArray("hsizetype=\"Expanding\"") << QByteArray("hsizetype=\"Stretchy\"")
        << "\"Stretchy\" is no value of QSizePolicy::Policy (line 186)";
    // QSizePolicy takes stretch factors from 0 to 255, so 256 is the first value beyond it.
    QTest::newRow("stretch beyond a byte")
        << QByteArray("<horstretch>1</horstretch>") << QByteArray("<horstretch>256</horstretch>")
        << "a <horstretch> is 256, outside 0 to 255";
    QTest::newRow("top-level widget shows itself")
        << QByteArray() << form("<property name=\"visible\"><bool>true</bool></property>")
        << "the top-level widget sets visible, which is the window's to decide (line 1)";
    QTest::newRow("spacer property it lacks")
        << QByteArray("<property name=\"sizeHint\" stdset=\"0\">")
        << QByteArray("<property name=\"sizeHnt\" stdset=\"0\">")
        << "a <spacer> has no property \"sizeHnt\" (line 100)";
    // The replacement ends the item's text property early and opens a second one for the icon. The
    // original closing tag then ends that second property, which keeps the XML well formed.
    QTest::newRow("combo box item with an icon")
        << QByteArray("<string notr=\"true\">9600</string>")
        << QByteArray("<string notr=\"true\">9600</string></property><property name=\"icon\"><string/>")
        << "a combo box <item> with the property \"icon\": it takes a text only (line 245)";
    // Elements and attributes.
    QTest::newRow("element Designer writes that the reader lacks")
        << QByteArray("<widget class=\"QPushButton\" name=\"StopDownloadButton\">")
        << QByteArray("<widget class=\"QPushButton\" name=\"StopDownloadButton\"><addaction name=\"a\"/>")
        << "an <addaction> inside <widget>, which the skin reader does not know (line 470)";
    // Unknown attributes are refused, not skipped. Ignoring this one would quietly leave the item
    // one column wide.
    QTest::newRow("misspelt attribute")
        << QByteArray("<item row=\"1\" column=\"1\" colspan=\"2\">")
        << QByteArray("<item row=\"1\" column=\"1\" colspn=\"2\">")
        << "an <item> with the attribute colspn, which the skin reader does not know (line 302)";
    // The searched text includes the line break and the indentation so that it matches only the
    // item around PathButton. Reindenting the skin breaks the match. A row is meaningful in a
    // grid, but that item sits in a box layout.
    QTest::newRow("grid cell in a box layout")
        << QByteArray("<item>\n            <widget class=\"QPushButton\" name=\"PathButton\">")
        << QByteArray("<item row=\"0\">\n            <widget class=\"QPushButton\" name=\"PathButton\">")
        << "an <item> with the attribute row";
    QTest::newRow("resources to compile in")
        << QByteArray("<resources />") << QByteArray("<resources><include location=\"skin.qrc\"/></resources>")
        << "an <include> inside <resources>, which a skin leaves empty (line 525)";
    QTest::newRow("signal connection")
        << QByteArray("<connections />") << QByteArray("<connections><connection/></connections>")
        << "a <connection> inside <connections>, which a skin leaves empty";
    QTest::newRow("stray text")
        << QByteArray("<property name=\"geometry\">") << QByteArray("<property name=\"geometry\">oops")
        << "the text \"oops\" where only elements belong (line 5)";
    QTest::newRow("document type")
        << QByteArray("<ui version=\"4.0\">") << QByteArray("<!DOCTYPE ui><ui version=\"4.0\">")
        << "a document type declaration, which a skin has no use for (line 2)";
    QTest::newRow("second top-level widget")
        << QByteArray("<resources />") << QByteArray("<widget class=\"QWidget\"/><resources />")
        << "a second top-level <widget> (line 525)";
    // Layout items.
    QTest::newRow("grid row far out")
        << QByteArray() << grid("<item row=\"200000000\" column=\"0\"><widget class=\"QLabel\"/></item>")
        << "an <item>'s row is 200000000, outside 0 to 999 (line 1)";
    // The first row number refused; 999, the last one allowed, is covered by
    // numbersAtTheirBoundsAreTaken.
    QTest::newRow("grid row one past the bound")
        << QByteArray() << grid("<item row=\"1000\" column=\"0\"><widget class=\"QLabel\"/></item>")
        << "an <item>'s row is 1000, outside 0 to 999";
    QTest::newRow("negative grid column")
        << QByteArray() << grid("<item row=\"0\" column=\"-1\"><widget class=\"QLabel\"/></item>")
        << "an <item>'s column is -1, outside 0 to 999";
    QTest::newRow("grid span far out")
        << QByteArray() << grid("<item row=\"0\" column=\"0\" colspan=\"100000000\"><widget class=\"QLabel\"/></item>")
        << "an <item>'s colspan is 100000000, outside 1 to 1000";
    QTest::newRow("grid span of none")
        << QByteArray() << grid("<item row=\"0\" column=\"0\" rowspan=\"0\"><widget class=\"QLabel\"/></item>")
        << "an <item>'s rowspan is 0, outside 1 to 1000";
    // The value is too large even for 64 bits, so the conversion itself overflows. It must still
    // be reported as out of range, with its digits intact, and not as text that is no number,
    // which is the message for the "x" in the next row.
    QTest::newRow("grid row beyond any integer")
        << QByteArray() << grid("<item row=\"99999999999999999999\" column=\"0\"><widget class=\"QLabel\"/></item>")
        << "an <item>'s row is 99999999999999999999, outside 0 to 999";
    QTest::newRow("grid row that is no number")
        << QByteArray() << grid("<item row=\"x\" column=\"0\"><widget class=\"QLabel\"/></item>")
        << "an <item>'s row is \"x\", not a whole number";
    QTest::newRow("grid item without its column")
        << QByteArray() << grid("<item row=\"0\"><widget class=\"QLabel\"/></item>")
        << "an <item> of a QGridLayout without its row and column";
    // An empty item is an error only in a layout. In a combo box it stands for an entry without
    // text, as readerBuildsWhatTheLayoutSays shows.
    QTest::newRow("empty item") << QByteArray() << grid("<item row=\"0\" column=\"0\"/>")
                                << "an empty <item> (line 1)";
    QTest::newRow("item of two widgets")
        << QByteArray() << grid("<item row=\"0\" column=\"0\"><widget class=\"QLabel\"/>"
                                "<widget class=\"QLabel\"/></item>")
        << "an <item> with more than one widget, layout or spacer";
    {
      // Containers inside containers, one level past the bound.
      QByteArray deep;
      // Each pass opens a widget and a layout, so 33 passes open 66 elements inside the form, more
      // than the 64 allowed. They are never closed: the depth has to be refused on the way in,
      // before the parser meets the wrong end tag and calls the file not well-formed.
      for (int level = 0; level < 33; ++level) deep += "<widget class=\"QWidget\"><layout class=\"QVBoxLayout\"><item>";
      QTest::newRow("nested too deep") << QByteArray() << form(deep.constData())
                                       << "widgets and layouts nested more than 64 deep (line 1)";
    }
    // Files that are no layout at all.
    QTest::newRow("unclosed element") << QByteArray("</ui>") << QByteArray()
                                      << "not well-formed XML at line ";
    QTest::newRow("mismatched tags") << QByteArray() << QByteArray("<ui><widget class=\"QWidget\"></layout></ui>")
                                     << "not well-formed XML";
    QTest::newRow("not a layout file") << QByteArray() << QByteArray("<html><body/></html>")
                                       << "the root element is <html>, not <ui>";
    QTest::newRow("no widget") << QByteArray() << QByteArray("<ui version=\"4.0\"><class/></ui>")
                               << "the layout holds no <widget> (line 1)";
    // With both texts empty, the file is written with no bytes at all.
    QTest::newRow("empty file") << QByteArray() << QByteArray() << "not well-formed XML";
    // The length of 10 is passed explicitly because a byte array made from the bare literal would
    // end before the first of the two zero bytes.
    QTest::newRow("binary") << QByteArray() << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)
                            << "not well-formed XML";
  }
  // What the reader builds beyond the shipped skins' own use of the format: a child placed by its
  // geometry, grid cells and spans, a vertical spacer, a layout inside a grid cell, one margin of
  // four, enumeration keys in each spelling, translators' notes, comments and entities.
  void readerBuildsWhatTheLayoutSays() {
    const QByteArray layout = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- written by hand -->
<ui version="4.0" language="C++">
 <class>Form</class>
 <widget class="QWidget" name="Form">
  <property name="geometry"><rect><x>50</x><y>60</y><width>300</width><height>200</height></rect></property>
  <widget class="QGroupBox" name="free">
   <property name="geometry"><rect><x>-5</x><y>7</y><width>80</width><height>40</height></rect></property>
   <property name="title"><string comment="the box" extracomment="short">A &amp; B</string></property>
  </widget>
  <layout class="QGridLayout" name="grid">
   <property name="topMargin"><number>5</number></property>
   <property name="spacing"><number>3</number></property>
   <property name="sizeConstraint"><enum>QLayout::SetFixedSize</enum></property>
   <item row="1" column="2" rowspan="2" colspan="3">
    <widget class="QLabel" name="label">
     <property name="focusPolicy"><enum>StrongFocus</enum></property>
     <property name="frameShape"><enum>QFrame::Box</enum></property>
     <property name="layoutDirection"><enum>Qt::LayoutDirection::RightToLeft</enum></property>
    </widget>
   </item>
   <item row="0" column="0">
    <spacer name="gap">
     <property name="orientation"><enum>Qt::Vertical</enum></property>
     <property name="sizeType"><enum>QSizePolicy::Fixed</enum></property>
     <property name="sizeHint" stdset="0"><size><width>10</width><height>30</height></size></property>
    </spacer>
   </item>
   <item row="0" column="1">
    <layout class="QHBoxLayout" name="inner"><item><widget class="QPushButton" name="button"/></item></layout>
   </item>
   <item row="3" column="0">
    <widget class="QComboBox" name="combo">
     <item><property name="text"><string>one</string></property></item>
     <item/>
    </widget>
   </item>
  </layout>
 </widget>
 <resources/>
 <connections/>
</ui>
<!-- the end -->
)";
    // Builds straight from bytes in memory and knows nothing of required controls, so the layout
    // can be as small as the test needs. A null root comes with the reason in problem.
    SkinLayout built = BuildSkinLayout(layout);
    QVERIFY2(built.root, qPrintable(built.problem));
    QWidget* root = built.root.get();
    // The top-level widget takes the size alone: the window places it.
    QCOMPARE(root->size(), QSize(300, 200));
    // The 50 and 60 of the file's geometry must be dropped. Applying them would also set WA_Moved,
    // which tells Qt that the window was given an explicit position.
    QCOMPARE(root->pos(), QPoint(0, 0));
    QVERIFY(!root->testAttribute(Qt::WA_Moved));

    auto* free = root->findChild<QGroupBox*>(QStringLiteral("free"));
    QVERIFY(free);
    QCOMPARE(free->parentWidget(), root);
    // The box is a direct child and not a layout item, so the grid never moves it and its geometry
    // is kept whole, the negative x included.
    QCOMPARE(free->geometry(), QRect(-5, 7, 80, 40));
    QCOMPARE(free->title(), QStringLiteral("A & B"));

    auto* grid = qobject_cast<QGridLayout*>(root->layout());
    QVERIFY(grid);
    QCOMPARE(grid->objectName(), QStringLiteral("grid"));
    QCOMPARE(grid->contentsMargins().top(), 5);
    // The sides it does not name keep the style's margin.
    QWidget bare;
    // An untouched layout on a plain widget supplies the style's default margin, so the comparison
    // holds under any style.
    QGridLayout plain(&bare);
    QCOMPARE(grid->contentsMargins().left(), plain.contentsMargins().left());
    QCOMPARE(grid->horizontalSpacing(), 3);
    QCOMPARE(grid->sizeConstraint(), QLayout::SetFixedSize);

    // Returns row, column, row span and column span. The values start at -1 and stay so for an
    // item the grid does not hold, since getItemPosition leaves its outputs alone for an index out
    // of range; a lost item thus fails the comparison clearly.
    const auto cell = [grid](QLayoutItem* item) {
      int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
      grid->getItemPosition(grid->indexOf(item), &row, &column, &rowSpan, &columnSpan);
      return QList<int>{row, column, rowSpan, columnSpan};
    };
    auto* label = root->findChild<QLabel*>(QStringLiteral("label"));
    QVERIFY(label);
    QCOMPARE(cell(grid->itemAt(grid->indexOf(label))), (QList<int>{1, 2, 2, 3}));
    // The three enumeration checks match three spellings in the layout: the bare key StrongFocus,
    // the key with its class in QFrame::Box, and the key with its enumeration in
    // Qt::LayoutDirection::RightToLeft.
    QCOMPARE(label->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(label->frameShape(), QFrame::Box);
    QCOMPARE(label->layoutDirection(), Qt::RightToLeft);

    QSpacerItem* gap = nullptr;
    // A spacer is no QObject, so findChild cannot reach it. The loop goes through the grid's items
    // and keeps the first that is a spacer.
    for (int i = 0; i < grid->count(); ++i) gap = gap ? gap : grid->itemAt(i)->spacerItem();
    QVERIFY(gap);
    QCOMPARE(cell(gap), (QList<int>{0, 0, 1, 1}));
    QCOMPARE(gap->sizeHint(), QSize(10, 30));
    QCOMPARE(gap->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // The sizeType applies only along the spacer's orientation. The gap is vertical, so Fixed goes
    // to its height and its width gets Minimum.
    QCOMPARE(gap->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);

    auto* inner = root->findChild<QHBoxLayout*>(QStringLiteral("inner"));
    QVERIFY(inner);
    QCOMPARE(cell(inner), (QList<int>{0, 1, 1, 1}));
    auto* button = root->findChild<QPushButton*>(QStringLiteral("button"));
    QVERIFY(button);
    // A layout's widgets belong to the widget that holds the outermost layout.
    QCOMPARE(button->parentWidget(), root);
    QCOMPARE(inner->indexOf(button), 0);

    auto* combo = root->findChild<QComboBox*>(QStringLiteral("combo"));
    QVERIFY(combo);
    // The empty item element counts as an entry of its own, with no text.
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("one"));
    QCOMPARE(combo->itemText(1), QString());
  }

  // The bounds themselves are accepted.
  void numbersAtTheirBoundsAreTaken() {
    const QByteArray layout = R"(<ui version="4.0"><widget class="QWidget" name="Form">
 <property name="geometry"><rect><x>-16777215</x><y>0</y><width>16777215</width><height>0</height></rect></property>
 <layout class="QGridLayout" name="g">
  <property name="spacing"><number>16777215</number></property>
  <property name="bottomMargin"><number>0</number></property>
  <item row="999" column="999" rowspan="1000" colspan="1000">
   <widget class="QProgressBar" name="bar">
    <property name="minimum"><number>-2147483648</number></property>
    <property name="maximum"><number>+2147483647</number></property>
    <property name="sizePolicy"><sizepolicy hsizetype="Ignored" vsizetype="MinimumExpanding">
     <horstretch>255</horstretch><verstretch>0</verstretch></sizepolicy></property>
   </widget>
  </item>
 </layout></widget></ui>)";
    SkinLayout built = BuildSkinLayout(layout);
    QVERIFY2(built.root, qPrintable(built.problem));
    QCOMPARE(built.root->width(), 16777215);
    auto* grid = qobject_cast<QGridLayout*>(built.root->layout());
    QVERIFY(grid);
    QCOMPARE(grid->verticalSpacing(), 16777215);
    // The item starts in row 999 and spans 1000 rows, so it covers rows 999 to 1998 and the grid
    // has to hold 1999 rows.
    QCOMPARE(grid->rowCount(), 1999);
    auto* bar = built.root->findChild<QProgressBar*>(QStringLiteral("bar"));
    QVERIFY(bar);
    QCOMPARE(bar->minimum(), INT_MIN);
    // The layout writes this number with a leading plus sign, which the reader must accept.
    QCOMPARE(bar->maximum(), INT_MAX);
    QCOMPARE(bar->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(bar->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
    QCOMPARE(bar->sizePolicy().horizontalStretch(), 255);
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
      // Without this check, a later edit to the shipped skin could leave a row with nothing to
      // replace, and the row would then be loading an undamaged skin.
      QVERIFY(bytes.contains(from));
      bytes.replace(from, to);
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Download_FW.xml"));
    QVERIFY(WriteFile(file, bytes));
    // allWidgets counts the widgets of the whole process, so nothing between here and the second
    // count may create or destroy one apart from the load under test.
    const qsizetype widgetsBefore = QApplication::allWidgets().size();
    LoadedSkin skin = LoadSkin(file, CTeskDownloadDlg::RequiredControls());
    QVERIFY(!skin.root);
    QVERIFY2(skin.error.contains(file), qPrintable(skin.error));
    QVERIFY2(skin.error.contains(problem), qPrintable(skin.error));
    // What was built before the problem is gone with the refusal.
    QCOMPARE(QApplication::allWidgets().size(), widgetsBefore);
  }

  void notificationsComeFromTheUserOnly() {
    // The window takes over the loaded skin and finds the controls in it by name.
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
    // The four changes made by the program, one text set, two entries added and one selected, must
    // leave no trace; only the click does.
    QCOMPARE(window.seen, QStringList{QStringLiteral("click DetectDevice")});

    path->setFocus();
    QTest::keyClicks(path, QStringLiteral("ab"));
    partitions->setFocus();
    // Entry 0 was selected by the program, so the key moves the selection to entry 1 and gives one
    // itemselect. The two letters typed before it give one textchanged each.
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
    // The size must be read before the skin is handed over, since the pointer is empty after the
    // move.
    const QSize skinSize = skin->size();
    RecordingWindow window(std::move(skin));
    // The window manager frames, moves and resizes it.
    QVERIFY(!(window.windowFlags() & Qt::FramelessWindowHint));
    QVERIFY(!window.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(window.size(), skinSize);
    {
      // The inner scope destroys the shadow while the window lives on. The window must then forget
      // it, which the check after the scope confirms; otherwise it would keep a dangling pointer.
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
    // The position is read only once the window is exposed, because the window system may place it
    // elsewhere than the move asked.
    const QPoint start = window.pos();
    const QPoint local(10, 10);
    const QPoint global = title->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(title, &press);
    // A move event changes no button, so its own button is NoButton while the left one is listed
    // as held. The global position carries the drag: it shifts by 30 and 20, and the window must
    // shift by exactly as much.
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
    // The label displays the text without its line end while ControlText gives back all of it, so
    // the exact text has to be kept apart from what QLabel shows.
    QCOMPARE(label.text(), QStringLiteral("Device ID: 0x1a2b"));
    // Setting an empty text must clear the kept text too, or ControlText would go on returning the
    // old one.
    SetControlText(&label, QString());
    QCOMPARE(ControlText(&label), QString());
  }

  void comboItemsCarryTextTagAndTip() {
    QComboBox combo;
    // A plain QComboBox makes the first entry current when it is added to an empty list. ComboAdd
    // must prevent or undo that, since the selection is expected to stay at -1.
    ComboAdd(&combo, QStringLiteral("COM3"), 3, QStringLiteral("/dev/ttyS2"));
    ComboAdd(&combo, QStringLiteral("Unknown"), 0x80000000u);
    // The tag needs more than 32 bits, to show that none are lost on the way through the item.
    // Where a pointer has 32 bits, the cast shortens the stored and the expected value alike.
    ComboAdd(&combo, QStringLiteral("wide"), static_cast<std::uintptr_t>(0xFFFFFFFF00000001ull));
    QCOMPARE(ComboCount(&combo), 3);
    // Adding never selects: the window chooses when to.
    QCOMPARE(ComboSelectedIndex(&combo), -1);
    QCOMPARE(ComboItemTag(&combo, 1), std::uintptr_t{0x80000000u});
    QCOMPARE(ComboItemTag(&combo, 2), static_cast<std::uintptr_t>(0xFFFFFFFF00000001ull));
    QCOMPARE(ComboItemToolTip(&combo, 0), QStringLiteral("/dev/ttyS2"));
    // Index 3 is one past the last entry and yields 0, so a tag of 0 does not prove that an entry
    // exists.
    QCOMPARE(ComboItemTag(&combo, 3), std::uintptr_t{0});
    ComboSelect(&combo, 5);
    QCOMPARE(ComboSelectedIndex(&combo), -1);
    ComboSelect(&combo, 2);
    QCOMPARE(ComboSelectedIndex(&combo), 2);
    // An existing selection must also survive an addition.
    ComboAdd(&combo, QStringLiteral("more"), 9);
    QCOMPARE(ComboSelectedIndex(&combo), 2);
    ComboRemoveAll(&combo);
    QCOMPARE(ComboCount(&combo), 0);
  }

  void logAppendsLinesOutsideTheUndoHistory() {
    QPlainTextEdit log;
    log.setReadOnly(true);
    // An empty document already has one line. Each appended text ends in a line break and so
    // leaves an empty line after it, which is why two texts give a count of 3.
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
    // The order matters: the log must be writable before it is selected and cleared, and is locked
    // again afterwards. The attempt above, made while it was read-only, left all three lines in
    // place.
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
    // The size and the show give the log a real viewport; the scroll bar's range checked below
    // depends on it.
    root->resize(780, 720);
    root->show();
    QString chunk;
    for (int line = 0; line < 100000; ++line) {
      chunk += QStringLiteral("line %1\r\n").arg(line);
      // Lines are collected into pieces of some 60000 characters, so the log takes a few large
      // appends and not 100000 small ones. The remainder is appended after the loop.
      if (chunk.size() > 60000) {
        LogAppend(log, chunk);
        chunk.clear();
      }
    }
    LogAppend(log, chunk);
    QVERIFY(LogLineCount(log) >= 100000);
    QCOMPARE(log->document()->firstBlock().text(), QStringLiteral("line 0"));
    // Scrolling by the full line count asks for more than there is to scroll, and the bar stops at
    // its maximum.
    LogScrollLines(log, LogLineCount(log));
    QScrollBar* bar = log->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // The scroll bar of a QPlainTextEdit counts in lines, so going back 10 lines lowers its value
    // by exactly 10.
    LogScrollLines(log, -10);
    QCOMPARE(bar->value(), bar->maximum() - 10);
  }

  void progressBarTakesMaxAndValue() {
    QProgressBar bar;
    ProgressSetMax(&bar, 4096);
    // The maximum has to be set first. A new QProgressBar ends at 100 and ignores a value outside
    // its range, so 1024 would be lost.
    ProgressSetValue(&bar, 1024);
    QCOMPARE(bar.maximum(), 4096);
    QCOMPARE(bar.value(), 1024);
  }
};

VID_UI_TEST_MAIN(SkinTest)
#include "skin_test.moc"
