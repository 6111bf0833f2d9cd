// The report's file on Windows: FILE_APPEND_DATA (every write at the end), a byte-range lock over
// the whole file, FlushFileBuffers; the UTF-8 path widened. The lock needs a handle with read or
// write data access (Windows refuses it on an append-only handle, Wine does not), and read data
// access leaves every write at the end.
#include <windows.h>

#include <algorithm>
#include <string>

#include "cli/report_file.h"
#include "transport/win32_text.h"

namespace vid::cli {
namespace {

HANDLE Handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

AppendFile::AppendFile(const std::string& path, std::string* error) : path_(path) {
  HANDLE file = CreateFileW(win::WideFromUtf8(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = path + ": " + win::Win32ErrorText(GetLastError());
    return;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    if (error != nullptr) *error = path + ": not a regular file";
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

AppendFile::~AppendFile() {
  if (ok()) CloseHandle(Handle(handle_));
}

bool AppendFile::Lock(std::string* error) {
  OVERLAPPED at{};
  if (LockFileEx(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) return true;
  if (error != nullptr) {
    *error = path_ + ": cannot lock the file: " + win::Win32ErrorText(GetLastError());
  }
  return false;
}

void AppendFile::Unlock() {
  OVERLAPPED at{};
  UnlockFileEx(Handle(handle_), 0, MAXDWORD, MAXDWORD, &at);
}

std::optional<std::uint64_t> AppendFile::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(handle_), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool AppendFile::AppendAndSync(std::string_view text, std::string* error) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
    if (!WriteFile(Handle(handle_), text.data() + done, chunk, &n, nullptr) || n == 0) {
      if (error != nullptr) *error = path_ + ": " + win::Win32ErrorText(GetLastError());
      return false;
    }
    done += n;
  }
  if (!FlushFileBuffers(Handle(handle_))) {
    if (error != nullptr) *error = path_ + ": " + win::Win32ErrorText(GetLastError());
    return false;
  }
  return true;
}

std::string_view CsvFileStart() {
  return "\xEF\xBB\xBF";
}

std::string MachineName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), out.data(), n, nullptr, nullptr);
  }
  return out;
}

}  // namespace vid::cli
