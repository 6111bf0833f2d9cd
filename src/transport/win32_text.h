// Text at the Win32 boundary: UTF-8 inside the program, UTF-16 for the W calls, and the system's
// own wording of an error code. Windows only (win32_text_windows.cpp).
#pragma once

#include <string>
#include <string_view>

namespace vid::win {

// Empty for empty or malformed UTF-8, so that a bad path fails to open rather than naming another.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// The system's English text for a GetLastError() code, without its trailing period and line end.
std::string Win32ErrorText(unsigned long error);

}  // namespace vid::win
