// Start-up: the language code's identifier and list, the skin folder it names, the configuration
// file made when missing, the window shown and titled; and the real program's exit on a bad skin.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "platform/ui_language.h"
#include "resources/message_table.h"
#include "ui/application.h"
#include "ui/download_dlg.h"
#include "ui/skin.h"
#include "ui_test_support.h"

using namespace vid;

namespace {

bool CopySkin(const QString& fromLanguage, const QString& skinRoot, const QString& toLanguage) {
  const QString target = SkinFilePath(skinRoot, toLanguage);
  QDir().mkpath(QFileInfo(target).absolutePath());
  return QFile::copy(SkinFilePath(test::SkinSourceRoot(), fromLanguage), target);
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void languageCodeGivesIdentifier_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("entry");
    QTest::newRow("ENG") << "ENG" << 0x0409 << "0409";
    QTest::newRow("eng") << "eng" << 0x0409 << "0409";
    QTest::newRow("CHT") << "CHT" << 0x0404 << "0404";
    QTest::newRow("cHt") << "cHt" << 0x0404 << "0404";
    QTest::newRow("CHS") << "CHS" << 0x1004 << "1004";
    QTest::newRow("empty") << "" << 0x1004 << "1004";
    QTest::newRow("FRA") << "FRA" << 0x1004 << "1004";
    QTest::newRow("ENGL") << "ENGL" << 0x1004 << "1004";
  }
  void languageCodeGivesIdentifier() {
    QFETCH(QString, code);
    QFETCH(int, id);
    QFETCH(QString, entry);
    QCOMPARE(LanguageIdFromCode(code.toStdString()), static_cast<std::uint16_t>(id));
    const std::u16string list = PreferredLanguageList(static_cast<std::uint16_t>(id));
    QCOMPARE(list.size(), std::size_t{6});
    QCOMPARE(QString::fromStdU16String(list.substr(0, 4)), entry);
    QCOMPARE(list[4], u'\0');
    QCOMPARE(list[5], u'\0');
  }

  void languageSelectsSkinFolderAndMessages_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("folder");  // the skin folder name the window must read
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("note");  // caption of the operations' boxes
    QTest::newRow("ENG") << QByteArray("<AppConfig Language=\"ENG\"/>") << "ENG" << 0x0409
                         << "Note";
    QTest::newRow("eng as written")
        << QByteArray("<AppConfig Language=\"eng\"/>") << "eng" << 0x0409 << "Note";
    QTest::newRow("CHS") << QByteArray("<AppConfig Language=\"CHS\"/>") << "CHS" << 0x1004
                         << QString::fromUtf8("提示");
    QTest::newRow("CHT") << QByteArray("<AppConfig Language=\"CHT\"/>") << "CHT" << 0x0404
                         << QString::fromUtf8("提示");
    QTest::newRow("empty") << QByteArray("<AppConfig Language=\"\"/>") << "" << 0x1004
                           << QString::fromUtf8("提示");
    QTest::newRow("FRA") << QByteArray("<AppConfig Language=\"FRA\"/>") << "FRA" << 0x1004
                         << QString::fromUtf8("提示");
    QTest::newRow("no Language") << QByteArray("<AppConfig/>") << "CHS" << 0x1004
                                 << QString::fromUtf8("提示");
    QTest::newRow("first AppConfig counts")
        << QByteArray("<AppConfig Language=\"ENG\"/><appconfig Language=\"FRA\"/>") << "ENG"
        << 0x0409 << "Note";
    QTest::newRow("no file") << QByteArray() << "CHS" << 0x1004 << QString::fromUtf8("提示");
  }
  void languageSelectsSkinFolderAndMessages() {
    QFETCH(QByteArray, config);
    QFETCH(QString, folder);
    QFETCH(int, id);
    QFETCH(QString, note);
    QTemporaryDir dir;
    const QString skinRoot = dir.filePath(QStringLiteral("Skin"));
    // Each folder holds a skin whose title tells which folder it came from.
    for (const QString& name : {QStringLiteral("ENG"), QStringLiteral("eng"), QStringLiteral("CHS"),
                                QStringLiteral("CHT"), QStringLiteral("FRA"), QString()}) {
      QVERIFY(CopySkin(QStringLiteral("ENG"), skinRoot, name));
    }
    const QString configPath = dir.filePath(QStringLiteral("config.xml"));
    if (!config.isNull()) QVERIFY(WriteFile(configPath, config));

    XMLParser document;
    StartupOptions options;
    options.config = &document;
    options.configPath = configPath.toStdU16String();
    options.skinRoot = skinRoot;
    QString error;
    QPointer<CTeskDownloadDlg> window = StartApplication(options, &error);
    QVERIFY2(window, qPrintable(error));
    QCOMPARE(window->SkinFile(), SkinFilePath(skinRoot, folder));
    QCOMPARE(LanguageName(), folder);
    QCOMPARE(GetProcessPreferredUILanguages(),
             std::vector<std::uint16_t>{static_cast<std::uint16_t>(id)});
    std::u16string caption;
    QVERIFY(LoadMessageText(10001, caption));
    QCOMPARE(QString::fromStdU16String(caption), note);

    QCOMPARE(window->windowTitle(), QStringLiteral("VID_Arer"));
    QVERIFY(window->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(qAbs(window->frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(window->frameGeometry().center().y() - screen.center().y()) <= 1);
    // The file exists with an AppConfig element before the window shows.
    QVERIFY(ReadFile(configPath).contains("AppConfig"));
    if (!config.isNull()) QCOMPARE(ReadFile(configPath), config);

    window->close();
    QTRY_VERIFY(window.isNull());
  }

  void missingSkinFolderFailsWithItsPath() {
    QTemporaryDir dir;
    const QString configPath = dir.filePath(QStringLiteral("config.xml"));
    QVERIFY(WriteFile(configPath, "<AppConfig Language=\"DEU\"/>"));
    XMLParser document;
    StartupOptions options;
    options.config = &document;
    options.configPath = configPath.toStdU16String();
    options.skinRoot = dir.filePath(QStringLiteral("Skin"));
    QString error;
    QVERIFY(!StartApplication(options, &error));
    QVERIFY2(error.contains(SkinFilePath(options.skinRoot, QStringLiteral("DEU"))),
             qPrintable(error));
  }

  void programExitsNonZeroNamingWhatTheSkinLacks_data() {
    QTest::addColumn<QByteArrayList>("damage");  // pairs: what the shipped skin has, what replaces it
    QTest::addColumn<QStringList>("named");      // what stderr must name beside the file
    QTest::newRow("two controls renamed")
        << QByteArrayList{"name=\"FileVerifyNum\"", "name=\"Renamed1\"", "name=\"MinBtn\"",
                          "name=\"Renamed2\""}
        << QStringList{"FileVerifyNum", "MinBtn"};
    // The loader itself crashed on this one.
    QTest::newRow("nested layout without a class")
        << QByteArrayList{"<layout class=\"QVBoxLayout\" name=\"bodyLayout\">",
                          "<layout name=\"bodyLayout\">"}
        << QStringList{"<layout> \"bodyLayout\" has no class"};
  }
  void programExitsNonZeroNamingWhatTheSkinLacks() {
    QFETCH(QByteArrayList, damage);
    QFETCH(QStringList, named);
    // The real program, copied into a folder of its own with a damaged skin.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("vid-arer"));
    QVERIFY(QFile::copy(QStringLiteral(VID_ARER_PROGRAM), program));
    const QString skinRoot = dir.filePath(QStringLiteral("Skin"));
    QVERIFY(CopySkin(QStringLiteral("ENG"), skinRoot, QStringLiteral("ENG")));
    const QString skinFile = SkinFilePath(skinRoot, QStringLiteral("ENG"));
    QByteArray skin = ReadFile(skinFile);
    for (qsizetype i = 0; i + 1 < damage.size(); i += 2) {
      QVERIFY(skin.contains(damage[i]));
      skin.replace(damage[i], damage[i + 1]);
    }
    QVERIFY(WriteFile(skinFile, skin));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("config.xml")), "<AppConfig Language=\"ENG\"/>"));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("Download_FW.xml")), qPrintable(errors));
    for (const QString& part : named) QVERIFY2(errors.contains(part), qPrintable(errors));
  }

  void programCreatesItsConfigurationAndEndsWithZeroOnTerminate() {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("vid-arer"));
    QVERIFY(QFile::copy(QStringLiteral(VID_ARER_PROGRAM), program));
    QVERIFY(CopySkin(QStringLiteral("CHS"), dir.filePath(QStringLiteral("Skin")),
                     QStringLiteral("CHS")));
    const QString config = dir.filePath(QStringLiteral("config.xml"));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    QVERIFY(process.waitForStarted(10000));
    // No config.xml: the program writes one with an AppConfig element before its window shows.
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(config).contains("AppConfig"), 20000);
    QVERIFY(process.state() == QProcess::Running);
    process.terminate();
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
  }
};

VID_UI_TEST_MAIN(StartupTest)
#include "startup_test.moc"
