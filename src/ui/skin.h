// Skins: the toolkit's language name, where a language's layout file lives, and loading a layout
// with a check that every control the window needs is there and of its kind.
#pragma once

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

// Loads the layout in file with the skin reader (skin_layout.h).
// The skin's style sheet finds images beside the layout file as "skin:<name>" (a process-wide
// search path, so the last skin loaded owns it).
// Fails when the file cannot be read, when the reader refuses the layout (naming the file, the
// line and the problem), or when any of the required controls is missing or of another kind.
LoadedSkin LoadSkin(const QString& file, const std::vector<ControlRequirement>& required);

}  // namespace vid
