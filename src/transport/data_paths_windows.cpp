// Where the programs find their data and keep their files on Windows (see data_paths.h). Paths are
// UTF-8 with '/' between the parts we add; every file call goes through the wide API. The user's
// folders are %APPDATA% (configuration) and %LOCALAPPDATA% (the ports folder), which is where
// Windows programs keep such files when their own folder (Program Files) is not theirs to write.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "transport/data_paths.h"
#include "transport/program_folder.h"
#include "transport/win32_text.h"

namespace vid {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& utf8) { return fs::path(win::WideFromUtf8(utf8)); }

bool IsFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(PathOf(path), error);
}

bool IsFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(PathOf(path), error);
}

bool Exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::exists(PathOf(path), error);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + "/" + name;
}

// A folder the program may write: asked by making a file there, since the folder's read-only
// attribute says nothing about the access rights (Program Files is not read-only, only not ours).
bool MayWriteIn(const std::string& folder) {
  const std::wstring probe = win::WideFromUtf8(Join(folder, ".vid-arer-write-test"));
  if (probe.empty()) return false;
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool KeepsFilesBeside(const std::string& programFolder) {
  return !programFolder.empty() && InstalledDataFolder(programFolder).empty() &&
         MayWriteIn(programFolder);
}

// %APPDATA% or %LOCALAPPDATA% when it holds an absolute path, else empty.
std::string UserFolder(const PathEnvironment& env, const char* variable) {
  const char* value = env.variable ? env.variable(variable) : nullptr;
  if (value == nullptr || *value == '\0') return {};
  const std::string folder = value;
  return PathOf(folder).is_absolute() ? folder : std::string();
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::string LayoutIn(const std::string& root, const std::string& folder) {
  return root + "/" + folder + "/" + kSkinLayoutFile;
}

// The language folder as it is spelled on disk. Windows finds "eng" for "ENG" by itself; the
// listing tells the folder's own spelling (the first by byte order, as on POSIX).
SkinChoice FindLanguage(const std::string& root, const std::string& language) {
  SkinChoice choice;
  if (language.empty()) return choice;
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(PathOf(root), error), end; !error && it != end; it.increment(error)) {
    const std::string name = win::Utf8FromWide(it->path().filename().wstring());
    if (EqualIgnoringCase(name, language)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // The exact spelling first.
  std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return n == language; });
  for (const std::string& name : names) {
    if (!IsFile(LayoutIn(root, name))) continue;
    choice.kind = name == language ? SkinChoice::Kind::kExact : SkinChoice::Kind::kOtherCase;
    choice.file = LayoutIn(root, name);
    choice.folder = name;
    return choice;
  }
  return choice;
}

}  // namespace

PathEnvironment CurrentPathEnvironment() {
  PathEnvironment env;
  env.programFolder = ProgramFolderOf(GetCurrentProcessId());
  std::replace(env.programFolder.begin(), env.programFolder.end(), '\\', '/');
  // The variables as UTF-8 (getenv would give them in the ANSI code page), kept for the process.
  env.variable = [](const char* name) -> const char* {
    static thread_local std::string value;
    const std::wstring wide = win::WideFromUtf8(name);
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) return nullptr;
    std::wstring buffer(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide.c_str(), buffer.data(), n);
    if (got == 0 || got >= n) return nullptr;
    buffer.resize(got);
    value = win::Utf8FromWide(buffer);
    return value.c_str();
  };
  return env;
}

std::string InstalledDataFolder(const std::string& programFolder) {
  if (programFolder.empty() || IsFolder(Join(programFolder, "Skin"))) return {};
  const std::string data = Join(programFolder, "../share/vid-arer");
  if (!IsFolder(data)) return {};
  std::error_code error;
  const fs::path resolved = fs::canonical(PathOf(data), error);
  if (error) return {};
  std::string out = win::Utf8FromWide(resolved.wstring());
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string ConfigFileLocation(const PathEnvironment& env) {
  const std::string beside = env.programFolder.empty() ? "" : Join(env.programFolder, "config.xml");
  if (Exists(beside) || KeepsFilesBeside(env.programFolder)) return beside;
  const std::string base = UserFolder(env, "APPDATA");
  return base.empty() ? beside : Join(base, "vid-arer/config.xml");
}

std::string PortsFolderLocation(const PathEnvironment& env) {
  const std::string beside = env.programFolder.empty() ? "" : Join(env.programFolder, "ports");
  if (IsFolder(beside) || KeepsFilesBeside(env.programFolder)) return beside;
  const std::string base = UserFolder(env, "LOCALAPPDATA");
  if (!base.empty()) return Join(base, "vid-arer/ports");
  return beside.empty() ? "ports" : beside;
}

std::string SkinRootLocation(const std::string& programFolder) {
  const std::string beside = Join(programFolder, "Skin");
  const std::string data = InstalledDataFolder(programFolder);
  if (!data.empty() && IsFolder(Join(data, "Skin"))) return Join(data, "Skin");
  return beside;
}

SkinChoice FindSkinFile(const std::string& root, const std::string& language) {
  SkinChoice own = FindLanguage(root, language);
  if (own.kind != SkinChoice::Kind::kMissing) return own;
  SkinChoice fallback = FindLanguage(root, kDefaultSkinLanguage);
  if (fallback.kind != SkinChoice::Kind::kMissing) {
    fallback.kind = SkinChoice::Kind::kDefault;
    return fallback;
  }
  own.file = LayoutIn(root, language);
  return own;
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  fs::create_directories(PathOf(path), error);
  return IsFolder(path);
}

}  // namespace vid
