// The message table: every text the operations show, by id, in English and Chinese, and
// printf-style formatting of its placeholders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vid {

inline constexpr std::uint16_t kLangEnglish = 0x0409;
inline constexpr std::uint16_t kLangChinese = 0x0804;

// target := the text of id in the current language (see ui_language.h for how it is chosen).
// Returns false, leaving target unchanged, when the table has no text for id.
bool LoadMessageText(std::uint16_t id, std::u16string& target);

// The text of id in the given table language (kLangEnglish or kLangChinese); false when absent.
bool LoadMessageTextIn(std::uint16_t languageId, std::uint16_t id, std::u16string& target);

// One argument of a formatting call.
using FormatArg = std::variant<std::int32_t, std::uint32_t, double, std::u16string_view>;

// printf-style formatting of a wide format: %d (signed 32-bit), %x (lower-case hex), %08x (and other
// flags/width/precision on d, x, u, f), %.2f, %%, %s (a wide text). Arguments are taken in order;
// a missing argument formats as nothing.
std::u16string FormatText(std::u16string_view format, const std::vector<FormatArg>& args);

// LoadMessageText then FormatText; the empty text when id is absent.
std::u16string FormatMessage(std::uint16_t id, const std::vector<FormatArg>& args = {});

}  // namespace vid
