/*
 * Converts text between UTF-8 and UTF-16 by way of single code points. A decoder reads one code
 * point at index i and moves i past it, and the matching appender writes it in the other encoding.
 * Both decoders report bad input as -1, but they leave i in different places: DecodeUtf8 does not
 * move it, while DecodeUtf16 has already passed the bad unit. The strict conversions give up at
 * the first -1; the lenient ones put in a replacement and go on, so their loops depend on that
 * difference to advance.
 */
#include "platform/text.h"

#include <algorithm>

namespace vid {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns the code point or -1 when invalid.
long DecodeUtf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int extra = 0;
  long cp = 0;
  // Smallest code point that needs this sequence length; a lower result is an overlong form. The
  // bytes C0 80 decode to 0, below 0x80, and are rejected.
  long min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // The last continuation byte sits at i + extra and must lie inside the text, or the loop below
  // would read past its end.
  if (i + extra >= text.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += extra + 1;
  return cp;
}

void AppendUtf16(std::u16string& out, long cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // The 20 bits left are split into two halves of ten: 0x1F600 becomes 0xF600, giving the pair
    // D83D DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-16 unit sequence at text[i]; returns the code point or -1 for a lone surrogate.
long DecodeUtf16(std::u16string_view text, std::size_t& i) {
  const char16_t c = text[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  // A low surrogate cannot come first, and a high one needs a unit after it.
  if (c >= 0xDC00 || i >= text.size()) return -1;
  const char16_t low = text[i];
  // i stays on this unit, so Narrow still decodes it by itself after writing "?" for the lone
  // surrogate.
  if (low < 0xDC00 || low > 0xDFFF) return -1;
  ++i;
  return 0x10000 + ((static_cast<long>(c) - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const long cp = DecodeUtf8(text, i);
    if (cp < 0) return std::nullopt;
    AppendUtf16(out, cp);
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const long cp = DecodeUtf16(text, i);
    if (cp < 0) return std::nullopt;
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Widen(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const long cp = DecodeUtf8(text, i);
    if (cp < 0) {
      // Only one byte is skipped, so decoding resumes at the next: a text cut to E2 82 yields two
      // U+FFFD.
      ++i;
      out.push_back(u'\uFFFD');
    } else {
      AppendUtf16(out, cp);
    }
  }
  return out;
}

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const long cp = DecodeUtf16(text, i);
    if (cp < 0) {
      out.push_back('?');
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

std::size_t WideLength(const char16_t* text) {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void CopyWide(char16_t* out, std::size_t capacity, std::u16string_view text) {
  // Without room for the terminator nothing is written; capacity - 1 would also wrap round for 0.
  if (out == nullptr || capacity == 0) return;
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

}  // namespace vid
