// "C"-locale number formatting on Windows. The MinGW runtime has no per-call locale for its printf,
// so the locale's decimal point, should the process have set one, is put back to '.' afterwards:
// a single number's conversion holds at most one, and nothing else in it is a punctuation mark.
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "resources/classic_format.h"

namespace vid::detail {

int FormatClassic(char* out, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  const char* point = std::localeconv()->decimal_point;
  if (n > 0 && size > 0 && point != nullptr && point[0] != '\0' && std::strcmp(point, ".") != 0) {
    const std::size_t pointLength = std::strlen(point);
    if (char* at = std::strstr(out, point)) {
      *at = '.';
      std::memmove(at + 1, at + pointLength, std::strlen(at + pointLength) + 1);
      return n - static_cast<int>(pointLength - 1);
    }
  }
  return n;
}

}  // namespace vid::detail
