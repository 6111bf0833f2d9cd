// Message lookup in the current UI language and printf-style formatting of wide texts.
#include "resources/message_table.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/text.h"
#include "platform/ui_language.h"
#include "resources/classic_format.h"
#include "resources/message_texts.h"

namespace vid {
namespace {

enum class Table { kNone, kEnglish, kChinese };

// Only two tables exist; every English or Chinese identifier (any sub-language) is served by its
// primary language's table, the way a resource lookup falls back from a regional variant.
Table TableFor(std::uint16_t languageId) {
  // The low ten bits of a language identifier are its primary language: 0x0409 and 0x0809 both
  // give 0x09, 0x0804 and 0x0404 both give 0x04.
  switch (languageId & 0x3FF) {
    case 0x09:
      return Table::kEnglish;
    case 0x04:
      return Table::kChinese;
    default:
      return Table::kNone;
  }
}

// Binary search, which relies on the ids being in ascending order. lower_bound stops at the first
// id not below the one sought, so the equality test is what tells a hit from a gap in the
// numbering.
const detail::MessageEntry* FindEntry(std::uint16_t id) {
  const auto entries = detail::MessageEntries();
  const auto it =
      std::lower_bound(entries.begin(), entries.end(), id,
                       [](const detail::MessageEntry& e, std::uint16_t v) { return e.id < v; });
  return (it != entries.end() && it->id == id) ? &*it : nullptr;
}

// --- formatting ---

struct Directive {
  std::string flags;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  char conversion = 0;
};

// Field widths beyond this are clamped; no text of ours comes near it, and it keeps the narrow
// buffers of one conversion bounded.
constexpr int kMaxField = 4096;

// Never fails: a text argument gives 0, and an unsigned value keeps its bits, so 0xFFFFFFFF
// becomes -1.
std::int32_t ToInt32(const FormatArg& arg) {
  if (const auto* v = std::get_if<std::int32_t>(&arg)) return *v;
  if (const auto* v = std::get_if<std::uint32_t>(&arg)) return static_cast<std::int32_t>(*v);
  if (const auto* v = std::get_if<double>(&arg)) {
    // NaN would pass through the clamp unchanged, and casting it to an integer is undefined
    // behaviour; the clamp guards the cast against values out of range in the same way.
    if (std::isnan(*v)) return 0;
    const double clamped =
        std::clamp(*v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(clamped);
  }
  return 0;
}

std::uint32_t ToUInt32(const FormatArg& arg) {
  if (const auto* v = std::get_if<std::uint32_t>(&arg)) return *v;
  if (const auto* v = std::get_if<double>(&arg)) {
    if (std::isnan(*v)) return 0;
    // Negative values go through the signed conversion and wrap, so -1.0 gives 0xFFFFFFFF just as
    // the integer -1 does.
    if (*v < 0) return static_cast<std::uint32_t>(ToInt32(arg));
    return static_cast<std::uint32_t>(
        std::min(*v, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
  }
  return static_cast<std::uint32_t>(ToInt32(arg));
}

double ToDouble(const FormatArg& arg) {
  if (const auto* v = std::get_if<std::int32_t>(&arg)) return *v;
  if (const auto* v = std::get_if<std::uint32_t>(&arg)) return *v;
  if (const auto* v = std::get_if<double>(&arg)) return *v;
  return 0.0;
}

// Rebuilds a narrow format from the directive and lets the C library do the number work: flag "0",
// width 8 and conversion 'x' give "%08x", which prints 0x1A2B as "00001a2b". T must be the type
// the conversion letter expects, because the value travels through a variadic call;
// AppendConversion makes sure of that with its casts.
template <typename T>
void AppendNarrowConversion(std::u16string& out, const Directive& directive, T value) {
  std::string format(1, '%');
  format += directive.flags;
  if (directive.width >= 0) format += std::to_string(directive.width);
  if (directive.precision >= 0) {
    format += '.';
    format += std::to_string(directive.precision);
  }
  format += directive.conversion;

  // The format is built from a checked directive, not a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  char small[128];
  int n = detail::FormatClassic(small, sizeof small, format.c_str(), value);
  std::string large;
  // The result is the full length without the terminator, so a value of 128 or more means the text
  // was cut short in small. The second pass uses a buffer of exactly the needed size plus one.
  if (n >= static_cast<int>(sizeof small)) {
    large.resize(static_cast<std::size_t>(n) + 1);
    n = detail::FormatClassic(large.data(), large.size(), format.c_str(), value);
  }
#pragma GCC diagnostic pop
  if (n <= 0) return;
  const char* text = large.empty() ? small : large.c_str();
  out.append(text, text + n);  // the output of a numeric conversion is ASCII
}

// Pads with spaces up to the width, counted in UTF-16 units, and does not shorten a longer text.
// Of the flags only '-' matters here; '0' does not turn the padding into zeros.
void AppendPadded(std::u16string& out, const Directive& directive, std::u16string_view text) {
  const std::size_t width = directive.width > 0 ? static_cast<std::size_t>(directive.width) : 0;
  const std::size_t pad = width > text.size() ? width - text.size() : 0;
  const bool left = directive.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, u' ');
  out.append(text);
  if (left) out.append(pad, u' ');
}

// A number given to %s prints as its decimal form.
std::u16string NumberText(const FormatArg& arg) {
  char buffer[64];
  if (const auto* v = std::get_if<std::int32_t>(&arg)) {
    std::snprintf(buffer, sizeof buffer, "%d", *v);
  } else if (const auto* v = std::get_if<std::uint32_t>(&arg)) {
    std::snprintf(buffer, sizeof buffer, "%u", *v);
  } else {
    // Only a double may reach this branch, since std::get throws for another type;
    // AppendConversion handles texts before it calls NumberText. The default %g precision keeps
    // six significant digits, so 12.5 prints as "12.5" and 1234567.0 as "1.23457e+06".
    Directive directive;
    directive.conversion = 'g';
    std::u16string text;
    AppendNarrowConversion(text, directive, std::get<double>(arg));
    return text;
  }
  return Widen(buffer);
}

void AppendConversion(std::u16string& out, const Directive& directive, const FormatArg& arg) {
  switch (directive.conversion) {
    case 'd':
    case 'i':
      AppendNarrowConversion(out, directive, static_cast<int>(ToInt32(arg)));
      return;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      AppendNarrowConversion(out, directive, static_cast<unsigned>(ToUInt32(arg)));
      return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      AppendNarrowConversion(out, directive, ToDouble(arg));
      return;
    case 's': {
      // Owns the characters that text views when the argument is a number, so it has to live until
      // AppendPadded has copied them.
      std::u16string number;
      std::u16string_view text;
      if (const auto* v = std::get_if<std::u16string_view>(&arg)) {
        text = *v;
      } else {
        number = NumberText(arg);
        text = number;
      }
      // Precision caps the text before padding: "%5.3s" with "abcdef" gives two spaces and "abc".
      if (directive.precision >= 0)
        text = text.substr(0, static_cast<std::size_t>(directive.precision));
      AppendPadded(out, directive, text);
      return;
    }
    case 'c': {
      char16_t c = 0;
      if (const auto* v = std::get_if<std::u16string_view>(&arg)) {
        // An empty text has no first character, so nothing is written, not even the padding.
        if (v->empty()) return;
        c = v->front();
      } else {
        c = static_cast<char16_t>(ToUInt32(arg) & 0xFFFF);
      }
      AppendPadded(out, directive, std::u16string_view(&c, 1));
      return;
    }
    default:
      return;
  }
}

bool IsFlag(char16_t c) {
  return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0';
}
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Reads digits from i and leaves i on the first character that is not one. Clamping at every step
// keeps value * 10 from overflowing however long the digit run is: "99999" goes 9, 99, 999, 4096,
// 4096. No digits at all gives 0, which makes "%.f" mean precision 0, as in printf.
int ParseNumber(std::u16string_view format, std::size_t& i) {
  int value = 0;
  while (i < format.size() && IsDigit(format[i])) {
    value = std::min(kMaxField, value * 10 + (format[i] - u'0'));
    ++i;
  }
  return value;
}

// Length modifiers do not change anything: every argument is at most 32 bits or a double. The
// platform's "I32"/"I64" forms are skipped as well.
void SkipLengthModifiers(std::u16string_view format, std::size_t& i) {
  while (i < format.size()) {
    const char16_t c = format[i];
    if (c == u'h' || c == u'l' || c == u'L' || c == u'j' || c == u'z' || c == u't' || c == u'q' ||
        c == u'w') {
      ++i;
    } else if (c == u'I') {
      ++i;
      const std::u16string_view rest = format.substr(i);
      // The digits must go together with the I, otherwise the 6 of "%I64d" would be taken for the
      // conversion letter.
      if (rest.starts_with(u"32") || rest.starts_with(u"64")) i += 2;
    } else {
      return;
    }
  }
}

// Returns 0 for letters that are not supported, such as 'p' and 'n'; FormatText then copies the
// directive as written.
char ConversionChar(char16_t c) {
  switch (c) {
    case u'S':  // the platform's "other width" string and character: ours are all wide
      return 's';
    case u'C':
      return 'c';
    case u'd':
    case u'i':
    case u'u':
    case u'o':
    case u'x':
    case u'X':
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
    case u's':
    case u'c':
      return static_cast<char>(c);
    default:
      return 0;
  }
}

}  // namespace

// Both failure cases return before the assignment, so the caller's text in target survives a false
// result.
bool LoadMessageTextIn(std::uint16_t languageId, std::uint16_t id, std::u16string& target) {
  const Table table = TableFor(languageId);
  if (table == Table::kNone) return false;
  const detail::MessageEntry* entry = FindEntry(id);
  if (entry == nullptr) return false;
  target = table == Table::kEnglish ? entry->english : entry->chinese;
  return true;
}

bool LoadMessageText(std::uint16_t id, std::u16string& target) {
  // The first language of the UI-language list that has a table decides, as a resource lookup
  // would: the process's preferred list, then the system's UI language, then English. The system's
  // is read from the environment only when needed: a download formats a text for every packet.
  for (const std::uint16_t language : GetProcessPreferredUILanguages()) {
    // The first language with a table settles the outcome, even when the id is missing: each entry
    // carries both texts, so another language would not find it either. With a list of 0x0407,
    // 0x0804 the first is skipped and Chinese is used.
    if (TableFor(language) != Table::kNone) return LoadMessageTextIn(language, id, target);
  }
  for (const std::uint16_t language : {GetSystemUILanguage(), kLangEnglish}) {
    if (TableFor(language) != Table::kNone) return LoadMessageTextIn(language, id, target);
  }
  return false;
}

std::u16string FormatText(std::u16string_view format, const std::vector<FormatArg>& args) {
  std::u16string out;
  std::size_t nextArg = 0;
  // Hands out arguments in order, with '*' widths and precisions drawing on the same sequence as
  // the values. Null means they have run out, which callers treat as "not given".
  const auto takeArg = [&]() -> const FormatArg* {
    return nextArg < args.size() ? &args[nextArg++] : nullptr;
  };

  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find(u'%', i);
    if (percent == std::u16string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    // percent keeps the start of the directive, so one that turns out incomplete or unknown can be
    // copied whole.
    i = percent + 1;
    if (i < format.size() && format[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }

    Directive directive;
    while (i < format.size() && IsFlag(format[i])) {
      // Storing each flag once bounds the narrow format string, however often the wide one repeats
      // a flag.
      if (directive.flags.find(static_cast<char>(format[i])) == std::string::npos) {
        directive.flags += static_cast<char>(format[i]);
      }
      ++i;
    }
    if (i < format.size() && format[i] == u'*') {
      ++i;
      if (const FormatArg* arg = takeArg()) {
        const std::int32_t w = ToInt32(*arg);
        // As in printf, a negative '*' width means left-aligned: -10 becomes flag '-' and width
        // 10. The absolute value is taken in 64 bits because the smallest 32-bit integer has no
        // positive counterpart in 32 bits.
        if (w < 0 && directive.flags.find('-') == std::string::npos) directive.flags += '-';
        directive.width = static_cast<int>(
            std::min<std::int64_t>(kMaxField, std::abs(static_cast<std::int64_t>(w))));
      }
    } else {
      if (i < format.size() && IsDigit(format[i])) directive.width = ParseNumber(format, i);
    }
    if (i < format.size() && format[i] == u'.') {
      ++i;
      if (i < format.size() && format[i] == u'*') {
        ++i;
        if (const FormatArg* arg = takeArg()) {
          const std::int32_t p = ToInt32(*arg);
          // A negative precision counts as omitted, as in printf, so the conversion falls back to
          // its default.
          directive.precision = p < 0 ? -1 : std::min(kMaxField, static_cast<int>(p));
        }
      } else {
        directive.precision = ParseNumber(format, i);
      }
    }
    SkipLengthModifiers(format, i);

    if (i >= format.size()) {
      // An incomplete conversion at the end is kept as written.
      out.append(format.substr(percent));
      break;
    }
    directive.conversion = ConversionChar(format[i]);
    ++i;
    // An unknown letter takes no value, so the next conversion still gets the argument meant for
    // it.
    if (directive.conversion == 0) {
      out.append(format.substr(percent, i - percent));  // not a conversion we know: as written
      continue;
    }
    if (const FormatArg* arg = takeArg()) AppendConversion(out, directive, *arg);
  }
  return out;
}

std::u16string FormatMessage(std::uint16_t id, const std::vector<FormatArg>& args) {
  std::u16string text;
  // An absent id gives the same empty result as an empty text; callers that must tell them apart
  // need LoadMessageText.
  if (!LoadMessageText(id, text)) return {};
  return FormatText(text, args);
}

}  // namespace vid
