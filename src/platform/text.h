// Wide (UTF-16) text, the form of every window text, path and message, and its conversions to the
// narrow encoding of this platform (UTF-8), which paths on disk and the configuration file use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vid {

// Capacity of a path buffer, terminator included; a path holds at most kMaxPath - 1 characters.
inline constexpr std::size_t kMaxPath = 260;

// Strict conversions: nullopt for input that is not valid UTF-8 / UTF-16 (a lone surrogate, an
// overlong or truncated sequence), so callers can tell a failed conversion from an empty text.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// Lenient forms for display and logging: invalid input becomes U+FFFD / "?".
std::u16string Widen(std::string_view text);
std::string Narrow(std::u16string_view text);

// Length of a NUL-terminated wide text (like wcslen on a 16-bit wchar_t platform).
std::size_t WideLength(const char16_t* text);

// Copies at most capacity - 1 characters of text into out and terminates it.
void CopyWide(char16_t* out, std::size_t capacity, std::u16string_view text);

}  // namespace vid
