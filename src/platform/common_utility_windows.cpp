// The common utility library's Windows side: the program's folder from the module or process image
// name, whole-file reads with CreateFileW/ReadFile (binary by nature: no text-mode cut at 0x1A, no
// CR LF folding), file tests on wide paths and the thread stack size.
#include <windows.h>

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/common_utility.h"
#include "platform/common_utility_os.h"
#include "platform/text.h"

namespace {

// char16_t and wchar_t are both UTF-16 code units on Windows.
const wchar_t* AsWide(const char16_t* text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return reinterpret_cast<const wchar_t*>(text);
}

// The executable of process pid, or "" when Windows does not tell.
std::u16string ExecutablePath(std::uint32_t pid) {
  std::wstring buffer(32768, L'\0');
  DWORD n = 0;
  if (pid == GetCurrentProcessId()) {
    n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n >= buffer.size()) n = 0;
  } else {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    n = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &n)) n = 0;
    CloseHandle(process);
  }
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
}

std::u16string ProgramFolder(std::uint32_t pid) {
  const std::u16string exe = ExecutablePath(pid);
  const std::size_t slash = exe.find_last_of(u"\\/");
  if (exe.empty() || slash == std::u16string::npos) return {};
  // "C:\x.exe" keeps its root's separator.
  return slash == 2 && exe[1] == u':' ? exe.substr(0, 3) : exe.substr(0, slash);
}

}  // namespace

std::size_t vid::detail::ThreadStackBytes(int requested) {
  // Windows reserves stacks in 64 KiB steps.
  constexpr std::size_t kGranularity = 64 * 1024;
  const std::size_t size = static_cast<std::size_t>(requested);
  return size < kGranularity ? kGranularity
                             : (size + kGranularity - 1) / kGranularity * kGranularity;
}

// ---- paths and files ----

int GetProgramPathW(std::uint32_t pid, char16_t* out) {
  if (out == nullptr) return 0;
  out[0] = u'\0';
  const std::u16string folder = ProgramFolder(pid);
  if (folder.empty() || folder.size() >= vid::kMaxPath) return 0;
  vid::CopyWide(out, vid::kMaxPath, folder);
  return 1;
}

int GetProgramPathA(std::uint32_t pid, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  const std::optional<std::string> folder = vid::Utf16ToUtf8(ProgramFolder(pid));
  if (!folder || folder->empty() || folder->size() >= vid::kMaxPath) return 0;
  std::memcpy(out, folder->c_str(), folder->size() + 1);
  return 1;
}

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
