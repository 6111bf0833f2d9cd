// The system UI language on Windows: the user's UI language, already a language identifier.
#include <windows.h>

#include "platform/ui_language.h"

namespace vid {

std::uint16_t GetSystemUILanguage() {
  const LANGID id = GetUserDefaultUILanguage();
  return id != 0 ? static_cast<std::uint16_t>(id) : std::uint16_t{0x0409};
}

}  // namespace vid
