// The firmware-file check on Windows: the UTF-8 path widened (the narrow calls would read it in the
// ANSI code page), opened for reading with sharing, and only a disk file passes.
#include <windows.h>

#include <cstdint>
#include <string>

#include "cli/file_check.h"
#include "transport/win32_text.h"

namespace vid::cli {
namespace {

}  // namespace

FileCheck CheckRegularFile(const std::string& path) {
  const std::wstring wide = win::WideFromUtf8(path);
  // A folder cannot be opened as a file at all; say what it is rather than "access denied".
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {FileProblem::kNotRegular, ""};
  }
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {FileProblem::kCannotOpen, win::Win32ErrorText(GetLastError())};
  LARGE_INTEGER size{};
  const bool disk = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size);
  CloseHandle(file);
  if (!disk) return {FileProblem::kNotRegular, ""};
  if (size.QuadPart == 0) return {FileProblem::kEmpty, ""};
  if (size.QuadPart > INT32_MAX) return {FileProblem::kTooLarge, ""};
  return {};
}

}  // namespace vid::cli
