// Start-up, language choice and shutdown of the window program.
#include "ui/application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStyleFactory>
#include <algorithm>
#include <cstdio>

#include "platform/text.h"
#include "platform/ui_language.h"
#include "ui/download_dlg.h"
#include "ui/skin.h"
#include "ui/terminate_signals.h"
#include "ui/ui_dump.h"

namespace vid {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void CentreOnScreen(QWidget& window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  QRect frame = window.frameGeometry();
  frame.moveCenter(free.center());
  // A window taller than the free area keeps its title bar on the screen.
  frame.moveTop(std::max(frame.top(), free.top()));
  frame.moveLeft(std::max(frame.left(), free.left()));
  window.move(frame.topLeft());
}

}  // namespace

std::uint16_t LanguageIdFromCode(std::string_view code) {
  if (EqualsIgnoringCase(code, "ENG")) return 0x0409;
  if (EqualsIgnoringCase(code, "CHT")) return 0x0404;
  return 0x1004;
}

std::u16string PreferredLanguageList(std::uint16_t id) {
  char digits[8] = {};
  std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(id));
  std::u16string list(digits, digits + std::char_traits<char>::length(digits));
  list.push_back(u'\0');
  list.push_back(u'\0');
  return list;
}

CTeskDownloadDlg* StartApplication(const StartupOptions& options, QString* error) {
  XMLParser& config = options.config ? *options.config : g_ConfigDocument;
  const std::u16string configPath =
      options.configPath.empty() ? ConfigFilePath() : options.configPath;
  LoadConfigFile(config, configPath);
  if (EnsureAppConfig(config)) SaveConfigFile(config, configPath);

  const std::string code = ReadLanguageCode(config);
  const std::u16string list = PreferredLanguageList(LanguageIdFromCode(code));
  SetProcessPreferredUILanguages(kMuiLanguageId, list.c_str(), nullptr);
  SetLanguageName(QString::fromStdU16String(Widen(code)));

  DownloadDlgOptions windowOptions;
  windowOptions.skinRoot = options.skinRoot;
  windowOptions.config = &config;
  windowOptions.configPath = configPath;
  windowOptions.chooseFile = options.chooseFile;
  windowOptions.downloadType = options.downloadType;
  std::unique_ptr<CTeskDownloadDlg> window = CTeskDownloadDlg::Create(windowOptions, error);
  if (!window) return nullptr;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("VID_Arer"));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    window->FitToScreen(screen->availableGeometry());
  }
  CentreOnScreen(*window);
  window->show();
  // Again with the frame the window manager has put around it, where it is known by now.
  CentreOnScreen(*window);
  window->raise();
  window->activateWindow();
  // The ports are there to choose from at once, as after a click on "DetectDevice".
  window->ListPortsAtStart();
  return window.release();
}

int RunApplication(int argc, char** argv, int downloadType) {
  // Outlives the application object, which owns the signal watcher that reads it.
  QPointer<CTeskDownloadDlg> window;
  QApplication app(argc, argv);
  // One look on every desktop: the skins' style sheets are written against Fusion.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // The main window's end, not the last window's, ends the loop: a note box is a window too.
  QApplication::setQuitOnLastWindowClosed(false);

  // Caught from the start; the window they close is looked up when the loop sees them.
  CloseOnTerminateRequests(&app, [&window] {
    if (window) window->close();
  });
  QString error;
  StartupOptions startup;
  startup.downloadType = downloadType;
  window = StartApplication(startup, &error);
  if (!window) {
    std::fprintf(stderr, "vid-arer: %s\n", error.toLocal8Bit().constData());
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
      QMessageBox::critical(nullptr, QStringLiteral("VID_Arer"), error);
    }
    return 1;
  }
  QObject::connect(window, &QObject::destroyed, &app, [] { QCoreApplication::exit(0); });
  const QString dump = qEnvironmentVariable(kUiDumpVariable);
  if (!dump.isEmpty()) StartUiDump(window, dump);
  QApplication::exec();
  // The loop can also end without the window (the session ends): close it in order all the same.
  delete window.data();
  return 0;
}

}  // namespace vid
