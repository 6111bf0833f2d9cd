// The skin file on any bytes, through the window's own loading path on the offscreen platform:
// whatever the layout check lets through, the layout loader must build or refuse without crashing;
// what the check refuses never reaches the loader; and a load ends with a window or an error,
// never both or neither.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ui/download_dlg.h"
#include "ui/skin.h"

namespace {

// The skin folder: the layout under test beside the shipped skin's images, which its style sheet
// names, so the loader meets them as it does in the program.
struct SkinFolder {
  QTemporaryDir dir;
  QString file = dir.filePath(QStringLiteral("Download_FW.xml"));
  SkinFolder() {
    if (!dir.isValid()) std::abort();
    const QDir shipped(QStringLiteral(VID_SKIN_SOURCE_DIR "/ENG/Download"));
    for (const QString& image : shipped.entryList({QStringLiteral("*.png")}, QDir::Files)) {
      QFile::copy(shipped.filePath(image), dir.filePath(image));
    }
  }
};

// The loader warns about every oddity it skips; thousands a second would drown the fuzzer's log.
void Discard(QtMsgType, const QMessageLogContext&, const QString&) {}

void Fail(const QString& why) {
  std::fprintf(stderr, "fuzz_skin_check: %s\n", qPrintable(why));
  std::abort();
}

}  // namespace

// The font library keeps a cache it never frees; the leak check at exit must not take it for ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vid;
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_skin_check";
    static char* argv[] = {name, nullptr};
    qInstallMessageHandler(Discard);
    return new QApplication(argc, argv);
  }();
  (void)app;
  static SkinFolder folder;

  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QFile out(folder.file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
    Fail(QStringLiteral("cannot write ") + folder.file);
  }
  out.close();

  const QString problem = CheckSkinLayout(bytes);
  LoadedSkin skin = LoadSkin(folder.file, CTeskDownloadDlg::RequiredControls());
  if (!skin.root == skin.error.isEmpty()) {
    Fail(QStringLiteral("a load ended with both a window and an error, or neither: ") + skin.error);
  }
  if (!problem.isEmpty() && (skin.root || !skin.error.contains(QStringLiteral("not a valid layout")))) {
    Fail(QStringLiteral("a layout the check refused was not refused as such: ") + skin.error);
  }
  return 0;
}
