// The system UI language on POSIX, read off the locale variables.
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ui_language.h"

namespace vid {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The locale that decides message texts, in the order POSIX gives: LC_ALL, LC_MESSAGES, LANG; an
// empty value counts as unset.
std::string_view MessagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != 0) return value;
  }
  return {};
}

struct PrimaryLanguage {
  std::string_view code;
  std::uint16_t id;
};

// Default identifiers of languages other than English and Chinese; none of them has a message
// table, but a caller can tell them apart from English.
constexpr PrimaryLanguage kPrimaryLanguages[] = {
    {"ar", 0x0401}, {"bg", 0x0402}, {"ca", 0x0403}, {"cs", 0x0405}, {"da", 0x0406}, {"de", 0x0407},
    {"el", 0x0408}, {"es", 0x0c0a}, {"fi", 0x040b}, {"fr", 0x040c}, {"he", 0x040d}, {"hu", 0x040e},
    {"it", 0x0410}, {"ja", 0x0411}, {"ko", 0x0412}, {"nl", 0x0413}, {"nb", 0x0414}, {"no", 0x0414},
    {"pl", 0x0415}, {"pt", 0x0416}, {"ro", 0x0418}, {"ru", 0x0419}, {"hr", 0x041a}, {"sk", 0x041b},
    {"sv", 0x041d}, {"th", 0x041e}, {"tr", 0x041f}, {"id", 0x0421}, {"uk", 0x0422}, {"sl", 0x0424},
    {"et", 0x0425}, {"lv", 0x0426}, {"lt", 0x0427}, {"vi", 0x042a}, {"hi", 0x0439},
};

}  // namespace

std::uint16_t GetSystemUILanguage() {
  // language[_territory][.codeset][@modifier]
  const std::string_view locale = MessagesLocale();
  const std::size_t languageEnd = locale.find_first_of("_.@");
  const std::string language = Lower(locale.substr(0, languageEnd));
  std::string territory;
  if (languageEnd != std::string_view::npos && locale[languageEnd] == '_') {
    const std::string_view rest = locale.substr(languageEnd + 1);
    territory = Lower(rest.substr(0, rest.find_first_of(".@")));
  }

  if (language.empty() || language == "c" || language == "posix" || language == "en") return 0x0409;
  if (language == "zh") {
    return (territory == "tw" || territory == "hk" || territory == "mo") ? 0x0404 : 0x0804;
  }
  for (const PrimaryLanguage& entry : kPrimaryLanguages) {
    if (entry.code == language) return entry.id;
  }
  return 0x0409;
}

}  // namespace vid
