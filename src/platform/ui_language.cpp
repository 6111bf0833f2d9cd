// The process's preferred UI-language list and the system UI language taken from the locale.
#include "platform/ui_language.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vid {
namespace {

// Set on the main thread at start-up, read by message lookups on the worker.
std::mutex& ListMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::uint16_t>& PreferredList() {
  static std::vector<std::uint16_t> list;
  return list;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses "0409\0" ... "\0"; false for a character that is not a hexadecimal digit or an entry
// beyond 16 bits. A null or empty list is an empty list (the platform then clears its setting).
bool ParseList(const char16_t* list, std::vector<std::uint16_t>& out) {
  if (list == nullptr) return true;
  const char16_t* p = list;
  while (*p != 0) {
    std::uint32_t value = 0;
    for (; *p != 0; ++p) {
      const int digit = HexDigit(*p);
      if (digit < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(digit);
      if (value > 0xFFFF) return false;
    }
    out.push_back(static_cast<std::uint16_t>(value));
    ++p;  // past this entry's NUL; the next NUL, if it follows at once, ends the list
  }
  return true;
}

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

bool SetProcessPreferredUILanguages(std::uint32_t flags, const char16_t* list,
                                    std::uint32_t* count) {
  if (flags != kMuiLanguageId) return false;
  std::vector<std::uint16_t> parsed;
  if (!ParseList(list, parsed)) return false;
  if (count != nullptr) *count = static_cast<std::uint32_t>(parsed.size());
  const std::lock_guard<std::mutex> lock(ListMutex());
  PreferredList() = std::move(parsed);
  return true;
}

std::vector<std::uint16_t> GetProcessPreferredUILanguages() {
  const std::lock_guard<std::mutex> lock(ListMutex());
  return PreferredList();
}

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
