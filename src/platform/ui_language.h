// The process's preferred UI language, the stand-in for the platform's language list: set once at
// start-up, read by message lookups.
#pragma once

#include <cstdint>
#include <vector>

namespace vid {

inline constexpr std::uint32_t kMuiLanguageId = 4;  // the list holds hexadecimal identifiers

// list: identifiers as hexadecimal wide texts, each NUL-terminated, the list ended by a second NUL
// (e.g. u"0409\0\0"). Only flags kMuiLanguageId is understood. Replaces the preferred list; returns
// false (and keeps the old list) for other flags or a malformed list. count, if given, receives the
// number of identifiers taken.
bool SetProcessPreferredUILanguages(std::uint32_t flags, const char16_t* list,
                                    std::uint32_t* count);

// The preferred list as set (empty before the first successful call).
std::vector<std::uint16_t> GetProcessPreferredUILanguages();

// The system's UI language from the locale (LC_ALL, LC_MESSAGES, LANG): zh_CN/zh_SG/zh -> 0x0804,
// zh_TW/zh_HK -> 0x0404, en_* -> 0x0409, others by their primary language where known; 0x0409 when
// unset or "C"/"POSIX".
std::uint16_t GetSystemUILanguage();

}  // namespace vid
