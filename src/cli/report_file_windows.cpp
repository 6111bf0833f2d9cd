// The report's file on Windows: every write at the end (moved there under the lock), a byte-range
// lock over the whole file, SetEndOfFile to cut back, FlushFileBuffers; the UTF-8 path widened.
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
  HANDLE file = CreateFileW(win::WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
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

bool AppendFile::TryLock() {
  OVERLAPPED at{};
  return LockFileEx(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    MAXDWORD, MAXDWORD, &at) != 0;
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

std::string AppendFile::ReadAt(std::uint64_t offset, std::size_t count) {
  std::string out(count, '\0');
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!ReadFile(Handle(handle_), out.data(), static_cast<DWORD>(count), &n, &at)) n = 0;
  out.resize(n);
  return out;
}

long long AppendFile::Append(std::string_view text, std::string* error) {
  // The caller holds the lock: the end found here stays the end until the text is in.
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(Handle(handle_), zero, nullptr, FILE_END)) {
    if (error != nullptr) *error = path_ + ": " + win::Win32ErrorText(GetLastError());
    return -1;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
    if (!WriteFile(Handle(handle_), text.data() + done, chunk, &n, nullptr) || n == 0) {
      if (error != nullptr) *error = path_ + ": " + win::Win32ErrorText(GetLastError());
      return done > 0 ? static_cast<long long>(done) : -1;
    }
    done += n;
  }
  return static_cast<long long>(done);
}

bool AppendFile::Truncate(std::uint64_t size, std::string* error) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(Handle(handle_), at, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(Handle(handle_))) {
    if (error != nullptr) *error = path_ + ": " + win::Win32ErrorText(GetLastError());
    return false;
  }
  return true;
}

bool AppendFile::Sync(std::string* error) {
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
