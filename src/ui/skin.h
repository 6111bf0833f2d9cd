// Skins: the toolkit's language name, where a language's layout file lives, and loading a layout
// (Qt Designer XML) with a check that every control the window needs is there and of its kind.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

namespace vid {

// The toolkit's language name, set once at start-up; it names the skin folder. Default "CHS".
void SetLanguageName(const QString& name);
QString LanguageName();

// The folder "Skin" beside the executable.
QString DefaultSkinRoot();

// The layout file of a language: root + "/" + language + "/Download/Download_FW.xml", the language
// taken exactly as given (the empty name leaves an empty path part, which the file system skips).
QString SkinFilePath(const QString& root, const QString& language);

// A control the window looks up: its name and the widget class it must be (or derive from).
struct ControlRequirement {
  const char* name;
  const QMetaObject* kind;
};

struct LoadedSkin {
  std::unique_ptr<QWidget> root;  // null on failure
  QString error;                  // why it failed, naming every missing control at once
};

// What the layout loader cannot be trusted with, found before it sees the bytes: text that is not
// well-formed XML, a root other than <ui>, no top-level <widget>, a <widget> or <layout> without a
// class or with one the loader cannot build (it crashes on some of these instead of failing), a
// grid position or span, or a rowCount or columnCount, beyond 1000 either way (the loader allocates
// for it unchecked). The empty text when none of that is found, else the first problem with its
// line.
QString CheckSkinLayout(const QByteArray& xml);

// Loads the layout in file. Only Qt's own widget classes are available (no designer plug-ins).
// The skin's style sheet finds images beside the layout file as "skin:<name>" (a process-wide
// search path, so the last skin loaded owns it).
// Fails when the file cannot be read, when CheckSkinLayout finds a problem, when the loader fails,
// or when any of the required controls is missing or of another kind.
LoadedSkin LoadSkin(const QString& file, const std::vector<ControlRequirement>& required);

}  // namespace vid
