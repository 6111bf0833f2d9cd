// The skin file on any bytes, through the window's own loading path on the offscreen platform: the
// skin reader builds or refuses without crashing or leaking; a load ends with a window or an error,
// never both or neither; a refused layout names a line the file has; and a tree the reader built
// takes its style sheet and lays out.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QRegularExpression>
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

// Qt warns about values its setters clamp; thousands a second would drown the fuzzer's log.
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

  LoadedSkin skin = LoadSkin(folder.file, CTeskDownloadDlg::RequiredControls());
  if (!skin.root == skin.error.isEmpty()) {
    Fail(QStringLiteral("a load ended with both a window and an error, or neither: ") + skin.error);
  }
  // The reader's own words come first, then the line: " (line N)." at the end, or the XML
  // reader's "at line N, column M".
  static const QRegularExpression refusal(QStringLiteral(
      "not a valid layout: (?:not well-formed XML at line (\\d+),|.* \\(line (\\d+)\\)\\.$)"),
      QRegularExpression::DotMatchesEverythingOption);
  if (skin.error.contains(QStringLiteral("not a valid layout"))) {
    const QRegularExpressionMatch match = refusal.match(skin.error);
    const long long line = (match.captured(1) + match.captured(2)).toLongLong();
    // A lone CR ends a line too.
    const long long lines = bytes.count('\n') + bytes.count('\r') + 1;
    if (!match.hasMatch() || line < 1 || line > lines) {
      Fail(QStringLiteral("a refused layout does not name a line of the file: ") + skin.error);
    }
  }
  if (skin.root) {
    for (QWidget* widget : skin.root->findChildren<QWidget*>()) widget->ensurePolished();
    skin.root->ensurePolished();
    if (QLayout* layout = skin.root->layout()) layout->activate();
    (void)skin.root->sizeHint();
  }
  return 0;
}
