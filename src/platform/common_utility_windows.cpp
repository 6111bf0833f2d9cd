// The common utility library's Windows side: whole-file reads with CreateFileW/ReadFile (binary by
// nature: no text-mode cut at 0x1A, no CR LF folding), file tests on wide paths and the thread stack
// size.
#include <windows.h>

#include <limits>
#include <new>

#include "platform/common_utility.h"
#include "platform/common_utility_os.h"
#include "platform/text.h"

namespace {

// char16_t and wchar_t are both UTF-16 code units on Windows.
const wchar_t* AsWide(const char16_t* text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return reinterpret_cast<const wchar_t*>(text);
}

}  // namespace

std::size_t vid::detail::ThreadStackBytes(int requested) {
  // Windows reserves stacks in 64 KiB steps.
  constexpr std::size_t kGranularity = 64 * 1024;
  const std::size_t size = static_cast<std::size_t>(requested);
  return size < kGranularity ? kGranularity
                             : (size + kGranularity - 1) / kGranularity * kGranularity;
}

// ---- files ----

int ReadFileDataW(const char16_t* path, std::uint8_t** data) {
  if (data == nullptr) return 0;
  *data = nullptr;
  if (path == nullptr || path[0] == u'\0') return 0;
  HANDLE file =
      CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size{};
  // Only a regular file: a COM port or a pipe at that name would block or never end.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart <= 0 ||
      size.QuadPart > std::numeric_limits<std::int32_t>::max()) {
    CloseHandle(file);
    return 0;
  }
  const auto total = static_cast<DWORD>(size.QuadPart);
  auto* buffer = new (std::nothrow) std::uint8_t[total];
  if (buffer == nullptr) {
    CloseHandle(file);
    return 0;
  }
  DWORD done = 0;
  while (done < total) {
    DWORD n = 0;
    if (!ReadFile(file, buffer + done, total - done, &n, nullptr)) {
      delete[] buffer;
      CloseHandle(file);
      return 0;
    }
    if (n == 0) break;  // the file shrank while we read it
    done += n;
  }
  CloseHandle(file);
  if (done == 0) {
    delete[] buffer;
    return 0;
  }
  *data = buffer;
  return static_cast<int>(done);
}

int IsFileExistW(const char16_t* path) {
  if (path == nullptr || path[0] == u'\0') return 0;
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return 0;
  // Device names (NUL, CON, COM1) have attributes too; only an open tells a disk file. No access
  // rights asked: it only queries, and a file another program holds still counts.
  HANDLE file = CreateFileW(AsWide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return disk ? 1 : 0;
}
