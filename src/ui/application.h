// Start-up and shutdown of the window program: the configuration, the language of the messages and
// of the skin, the main window and the event loop.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/xml_config.h"
#include "ui/file_dialog.h"

namespace vid {

class CTeskDownloadDlg;

// The language identifier of a language code, compared ignoring ASCII case: "ENG" 0x0409, "CHT"
// 0x0404 (Chinese, Taiwan), anything else (the empty code included) 0x1004 (Chinese, Singapore).
std::uint16_t LanguageIdFromCode(std::string_view code);

// The preferred-language list of one identifier: "%04x", NUL, and the NUL that ends the list.
std::u16string PreferredLanguageList(std::uint16_t id);

struct StartupOptions {
  XMLParser* config = nullptr;  // null: g_ConfigDocument
  std::u16string configPath;    // empty: ConfigFilePath()
  QString skinRoot;             // empty: DefaultSkinRoot()
  FileChooser chooseFile;       // empty: the file dialog
  int downloadType = 1;         // the window variant (DownloadDlgOptions::downloadType)
};

// The start-up steps once a QApplication exists: loads the configuration (adding and saving an
// AppConfig element when it has none), sets the preferred UI language and the toolkit's language
// name (the code exactly as written), creates the main window titled "VID_Arer", centres and shows
// it. The window deletes itself once closed. Null, with *error set, when the skin does not fit.
CTeskDownloadDlg* StartApplication(const StartupOptions& options, QString* error);

// The program: start-up, the event loop until the main window is gone, shutdown. SIGINT and SIGTERM
// close the main window as its close button does. Returns 0; 1 when the main window could not be
// made (the reason goes to stderr, and to a box on a real display). downloadType is the window
// variant, fixed by the program that calls it.
int RunApplication(int argc, char** argv, int downloadType = 1);

}  // namespace vid
