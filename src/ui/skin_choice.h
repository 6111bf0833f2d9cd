// The skin file the window opens for a language code, with a line on stderr whenever it is not the
// code's own folder spelled as written.
#pragma once

#include <QString>

namespace vid {

// The layout file under root for language (see FindSkinFile in transport/data_paths.h). When no
// skin is found at all, the file the language itself names, so that the error says where it looked.
QString ChooseSkinFile(const QString& root, const QString& language);

}  // namespace vid
