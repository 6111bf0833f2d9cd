// printf-style formatting of one number in the "C" locale, whatever locale the process has set
// (a window toolkit sets it from the environment): a progress text reads "12.50", never "12,50".
// One source per OS (classic_format_posix.cpp, classic_format_windows.cpp).
#pragma once

#include <cstddef>

namespace vid::detail {

// As std::snprintf, with the decimal point of the "C" locale.
int FormatClassic(char* out, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace vid::detail
