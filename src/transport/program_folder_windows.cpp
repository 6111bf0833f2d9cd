// The program folder on Windows: the module's file name for this process, the process image name
// for another, less the file name, as UTF-8.
#include <windows.h>

#include <string>

#include "transport/program_folder.h"

namespace vid {
namespace {

// The executable of process pid, or "" when Windows does not tell. Long paths (\\?\) reach 32767
// characters.
std::wstring ExecutablePath(std::uint32_t pid) {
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
  buffer.resize(n);
  return buffer;
}

// UTF-16 to UTF-8; "" for text that is not valid UTF-16 (an unpaired surrogate in a file name).
std::string Utf8Of(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string ProgramFolderOf(std::uint32_t pid) {
  const std::wstring exe = ExecutablePath(pid);
  const std::size_t slash = exe.find_last_of(L"\\/");
  if (exe.empty() || slash == std::wstring::npos) return {};
  // "C:\x.exe" keeps its root's separator.
  return Utf8Of(slash == 2 && exe[1] == L':' ? exe.substr(0, 3) : exe.substr(0, slash));
}

}  // namespace vid
