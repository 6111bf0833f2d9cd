// A main window on a private configuration file and ports folder (no kernel ports), with an
// injected file chooser, plus the helpers the window tests share: pseudo-terminals to link as
// ports, clicking a named button, and the controls by name.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include "config/xml_config.h"
#include "transport/port_list.h"
#include "transport/port_list_test_hooks.h"
#include "ui/download_dlg.h"
#include "ui/event_sink.h"
#include "ui_test_support.h"

namespace vid::test {

// A pseudo-terminal pair; the slave's path can be linked as a port.
class Pty {
 public:
  Pty() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) path_ = name;
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

inline const char kDefaultConfig[] =
    "<AppConfig Language=\"ENG\">\n\t<Download DownloadFilePath=\"\" />\n</AppConfig>\n";

class WindowFixture {
 public:
  WindowFixture() {
    ports_ = dir_.filePath(QStringLiteral("ports"));
    QDir().mkpath(ports_);
    QDir().mkpath(dir_.filePath(QStringLiteral("sys")));
    QDir().mkpath(dir_.filePath(QStringLiteral("dev")));
    // Only the ports this test links: no kernel port of the machine shows up.
    SetSerialPortRootsForTest(dir_.filePath(QStringLiteral("sys")).toStdString(),
                              dir_.filePath(QStringLiteral("dev")).toStdString());
    SetSerialPortFolder(ports_.toStdString());
    configPath_ = dir_.filePath(QStringLiteral("config.xml"));
  }
  ~WindowFixture() {
    window.reset();
    SetSerialPortFolder("");
    SetSerialPortRootsForTest("", "");
  }

  // Writes config.xml, loads it and opens the window on it.
  bool Open(const QByteArray& configXml = kDefaultConfig, int downloadType = 1,
            const QString& language = QStringLiteral("ENG")) {
    if (!configXml.isNull() && !WriteFile(configPath_, configXml)) return false;
    LoadConfigFile(config, configPath_.toStdU16String());
    DownloadDlgOptions options;
    options.downloadType = downloadType;
    options.skinRoot = SkinSourceRoot();
    options.languageName = language;
    options.useLanguageName = true;
    options.config = &config;
    options.configPath = configPath_.toStdU16String();
    if (!realFileDialog) {
      options.chooseFile = [this](QWidget*, const QString& initial) {
        ++chooserCalls;
        chooserInitial = initial;
        return nextChoice;
      };
    }
    options.chooseLogFile = [this](QWidget*, const QString&) { return nextLogFile; };
    QString error;
    window = CTeskDownloadDlg::Create(std::move(options), &error);
    if (!window) {
      qWarning() << error;
      return false;
    }
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
  }

  static bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
  }
  QByteArray ConfigText() const {
    QFile file(configPath_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Links ports/COM<number> to target.
  bool LinkPort(int number, const std::string& target) {
    const QString link = ports_ + QStringLiteral("/COM%1").arg(number);
    return symlink(target.c_str(), link.toLocal8Bit().constData()) == 0;
  }
  bool UnlinkPort(int number) {
    return QFile::remove(ports_ + QStringLiteral("/COM%1").arg(number));
  }

  template <class T = QWidget>
  T* Control(const char* name) const {
    return window->FindControlAs<T>(QString::fromLatin1(name));
  }
  // Clicks a button as the user would (a disabled one ignores it).
  void Click(const char* name) const {
    auto* button = Control<QAbstractButton>(name);
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The operation has ended and every event it raised has taken effect.
  bool WaitIdle(int timeoutMs = 30000) const {
    return QTest::qWaitFor(
        [&] { return !window->IsOperationRunning() && !window->Events().HasPending(); },
        timeoutMs);
  }
  QString Log() const { return Control<QPlainTextEdit>("DownloadInfoNewEdit")->toPlainText(); }
  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  const QString& ConfigPath() const { return configPath_; }

  XMLParser config;
  std::unique_ptr<CTeskDownloadDlg> window;
  bool realFileDialog = false;  // set before Open: PathButton runs the tool's own file dialog
  std::optional<QString> nextChoice;
  std::optional<QString> nextLogFile;  // what "Save log…" is told
  int chooserCalls = 0;
  QString chooserInitial;

 private:
  QTemporaryDir dir_;
  QString ports_;
  QString configPath_;
};

}  // namespace vid::test
