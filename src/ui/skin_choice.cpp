// The skin file the window opens for a language code.
#include "ui/skin_choice.h"

#include <cstdio>

#include "transport/data_paths.h"

namespace vid {

QString ChooseSkinFile(const QString& root, const QString& language) {
  const QByteArray rootBytes = root.toLocal8Bit();
  const QByteArray languageBytes = language.toLocal8Bit();
  const SkinChoice choice = FindSkinFile(rootBytes.toStdString(), languageBytes.toStdString());
  switch (choice.kind) {
    case SkinChoice::Kind::kOtherCase:
      std::fprintf(stderr, "vid-arer: language \"%s\": using the skin folder %s (%s)\n",
                   languageBytes.constData(), choice.folder.c_str(), choice.file.c_str());
      break;
    case SkinChoice::Kind::kDefault:
      std::fprintf(stderr, "vid-arer: no skin for language \"%s\": using the %s skin (%s)\n",
                   languageBytes.constData(), choice.folder.c_str(), choice.file.c_str());
      break;
    case SkinChoice::Kind::kExact:
    case SkinChoice::Kind::kMissing:
      break;
  }
  return QString::fromLocal8Bit(choice.file.c_str());
}

}  // namespace vid
