// The process's preferred UI-language list. The system's UI language comes from the OS: the locale
// variables on POSIX (ui_language_posix.cpp), the user's UI language on Windows (_windows.cpp).
#include "platform/ui_language.h"

#include <mutex>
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

}  // namespace vid
