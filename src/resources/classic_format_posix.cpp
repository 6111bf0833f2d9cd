// "C"-locale number formatting on POSIX: the calling thread switches to the C locale around the
// call (uselocale), so other threads and the process locale are untouched.
#include <locale.h>

#include <cstdarg>
#include <cstdio>

#include "resources/classic_format.h"

namespace vid::detail {
namespace {

locale_t ClassicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

int FormatClassic(char* out, std::size_t size, const char* format, ...) {
  const locale_t classic = ClassicLocale();
  const locale_t previous = classic ? uselocale(classic) : static_cast<locale_t>(nullptr);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  if (previous) uselocale(previous);
  return n;
}

}  // namespace vid::detail
