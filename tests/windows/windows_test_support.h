// Helpers of the Windows tests: a scratch folder under the system's temporary folder, wide paths,
// and the external virtual device's port, when the test rig provides one.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vid::test {

inline std::u16string U16(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}

// A fresh folder whose name holds letters outside every ANSI code page, removed with its files.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"vid-arer \u56fa\u4ef6 \u00e9\u00df-" +
            std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(next_++);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchFolder() {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
    RemoveDirectoryW(path_.c_str());
  }
  const std::wstring& path() const { return path_; }

  std::wstring Write(const std::wstring& name, const std::vector<std::uint8_t>& bytes) {
    const std::wstring file = path_ + L"\\" + name;
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    if (!bytes.empty()) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    EXPECT_EQ(n, bytes.size());
    files_.push_back(file);
    return file;
  }
  std::wstring Folder(const std::wstring& name) {
    const std::wstring folder = path_ + L"\\" + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    folders_.push_back(folder);
    return folder;
  }

 private:
  static inline int next_ = 0;
  std::wstring path_;
  std::vector<std::wstring> files_;
  std::vector<std::wstring> folders_;
};

// The COM number of the virtual device the rig started (VID_ARER_TEST_PORT=COM<n>), if any.
inline std::optional<int> ExternalDevicePort() {
  const char* value = std::getenv("VID_ARER_TEST_PORT");
  if (value == nullptr || _strnicmp(value, "COM", 3) != 0) return std::nullopt;
  const int number = std::atoi(value + 3);
  return number > 0 ? std::optional<int>(number) : std::nullopt;
}

}  // namespace vid::test
