// What Windows reads of vid-arer-cli.exe without running it: the version resource (Explorer's
// Details tab) with the project's version, and the manifest with the settings the program relies on.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The command line beside this test program: build-windows/tests/bin/.. /.. /bin.
std::wstring CliProgram() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  // Each pass cuts the last part of the path: first the test program's name, then bin, then tests,
  // which leaves the build folder. Moving the test program to another depth breaks this.
  for (int i = 0; i < 3; ++i) path = path.substr(0, path.find_last_of(L'\\'));
  return path + L"\\bin\\vid-arer-cli.exe";
}

// Looks up one text in the string table for a fixed language and code page. A missing entry gives
// an empty text, so the caller's comparison fails instead of reading through a null pointer. The
// value points into block and is copied before returning.
std::wstring VersionString(const std::vector<char>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
      value == nullptr) {
    return L"";
  }
  // The length counts the closing null: "1.2.3" is reported as 6 and 5 characters are kept. The
  // test for zero keeps the unsigned subtraction from wrapping around.
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(WindowsProgramResources, VersionResourceCarriesTheProjectsVersion) {
  const std::wstring program = CliProgram();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in the program (error " << GetLastError() << ")";
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));
  const std::wstring version = L"" VID_ARER_VERSION_W;
  EXPECT_EQ(VersionString(block, L"FileVersion"), version);
  EXPECT_EQ(VersionString(block, L"ProductVersion"), version);
  EXPECT_EQ(VersionString(block, L"ProductName"), L"VID_Arer");
  EXPECT_EQ(VersionString(block, L"OriginalFilename"), L"vid-arer-cli.exe");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, version);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(WindowsProgramResources, ManifestAsksForLongPathsUtf8AndTheSystemsOwnVersion) {
  // Loaded as data only: the program is mapped for its resources and none of its code runs.
  HMODULE module = LoadLibraryExW(CliProgram().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  // Type 24 is RT_MANIFEST, and 1 is the id Windows uses for the manifest of an executable.
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr) << "no manifest";
  const char* text = static_cast<const char*>(LockResource(LoadResource(module, resource)));
  ASSERT_NE(text, nullptr);
  // The resource has no closing null to rely on, so its size is passed along. The copy has to be
  // made before FreeLibrary, which unmaps the memory text points to.
  const std::string manifest(text, SizeofResource(module, resource));
  FreeLibrary(module);
  // These are exact pieces of text, so a change of spacing or attribute order in the manifest
  // fails the test even if its meaning stays the same.
  for (const char* wanted :
       {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<",
        "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
        "level=\"asInvoker\""}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted << "\n" << manifest;
  }
}

}  // namespace
