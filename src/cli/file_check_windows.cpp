// The firmware-file check on Windows: the UTF-8 path widened (the narrow calls would read it in the
// ANSI code page), opened for reading with sharing, and only a disk file passes.
#include <windows.h>

#include <cstdint>
#include <string>

#include "cli/file_check.h"

namespace vid::cli {
namespace {

std::wstring Widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

std::string SystemText(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&text),
      0, nullptr);
  std::string out =
      n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

}  // namespace

FileCheck CheckRegularFile(const std::string& path) {
  const std::wstring wide = Widen(path);
  // A folder cannot be opened as a file at all; say what it is rather than "access denied".
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {FileProblem::kNotRegular, ""};
  }
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {FileProblem::kCannotOpen, SystemText(GetLastError())};
  LARGE_INTEGER size{};
  const bool disk = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size);
  CloseHandle(file);
  if (!disk) return {FileProblem::kNotRegular, ""};
  if (size.QuadPart == 0) return {FileProblem::kEmpty, ""};
  if (size.QuadPart > INT32_MAX) return {FileProblem::kTooLarge, ""};
  return {};
}

}  // namespace vid::cli
