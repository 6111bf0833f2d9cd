// Port advice on Windows: process names from the process image, no group to join.
#include <windows.h>

#include <string>

#include "cli/port_target_os.h"

namespace vid::cli {

std::string ProcessName(int pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH];
  DWORD length = MAX_PATH;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &length);
  CloseHandle(process);
  if (!ok) return {};
  std::wstring name(path, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  const int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

std::string GroupAdvice(const std::string& /*devicePath*/) {
  return "ask an administrator for access to the port";
}

}  // namespace vid::cli
