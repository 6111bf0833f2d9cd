// Where the programs find their data and keep their files (see data_paths.h).
#include "transport/data_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace vid {
namespace {

// stat follows symbolic links, so a link to a folder counts as one; a dangling link, or a path
// that can't be examined, counts as no folder.
bool IsFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An empty folder gives the bare name, which the system then takes relative to the working
// directory; "/" and "Skin" give "/Skin", not "//Skin".
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// An XDG base folder: the variable when it holds an absolute path (the base-directory rules say
// a relative one is to be ignored), else the default below $HOME; empty when neither is known.
std::string UserBaseFolder(const PathEnvironment& env, const char* variable,
                           const char* homeDefault) {
  const auto lookup = [&env](const char* name) -> std::string {
    const char* value = env.variable ? env.variable(name) : nullptr;
    return value != nullptr ? value : "";
  };
  const std::string set = lookup(variable);
  if (!set.empty() && set[0] == '/') return set;
  const std::string home = lookup("HOME");
  if (home.empty() || home[0] != '/') return {};
  return Join(home, homeDefault);
}

// Whether the program keeps its files beside itself: a folder of its own that it may write.
bool KeepsFilesBeside(const std::string& programFolder) {
  // The write test comes last: an installed layout keeps its files elsewhere even when its bin
  // folder is writable, as it is for root.
  return !programFolder.empty() && InstalledDataFolder(programFolder).empty() &&
         access(programFolder.c_str(), W_OK) == 0;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  // Folds ASCII only and ignores the locale: 'A' (65) becomes 'a' (97), while the bytes of a UTF-8
  // letter pass unchanged and must match exactly.
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The sizes must be compared first, since std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::string LayoutIn(const std::string& root, const std::string& folder) {
  return root + "/" + folder + "/" + kSkinLayoutFile;
}

// The language folder spelled exactly as given, else the first (by byte order, so that the choice
// does not depend on the directory's order) whose name differs only in letter case.
SkinChoice FindLanguage(const std::string& root, const std::string& language) {
  SkinChoice choice;
  // Tried before the listing, so an exact folder wins even where another spelling sorts earlier.
  // An empty language makes this look for the layout directly under root.
  if (IsFile(LayoutIn(root, language))) {
    choice.kind = SkinChoice::Kind::kExact;
    choice.file = LayoutIn(root, language);
    choice.folder = language;
    return choice;
  }
  if (language.empty()) return choice;
  std::vector<std::string> names;
  if (DIR* dir = opendir(root.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != language && EqualIgnoringCase(name, language)) names.push_back(name);
    }
    closedir(dir);
  }
  // Capitals sort before small letters, so for "eng" a folder "ENG" is tried before "Eng".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // A folder that matches but holds no layout file is passed over, so the next spelling still
    // gets its chance.
    if (!IsFile(LayoutIn(root, name))) continue;
    choice.kind = SkinChoice::Kind::kOtherCase;
    choice.file = LayoutIn(root, name);
    choice.folder = name;
    return choice;
  }
  return choice;
}

}  // namespace

PathEnvironment CurrentPathEnvironment() {
  PathEnvironment env;
  char buffer[PATH_MAX];
  // readlink adds no terminator and cuts a long path without an error, so a result that fills the
  // buffer is taken as cut and programFolder stays empty.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
    const std::string exe(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    // A program directly under the root keeps "/", since cutting at position 0 would leave an
    // empty folder, which means unknown here.
    if (slash != std::string::npos) env.programFolder = slash == 0 ? "/" : exe.substr(0, slash);
  }
  env.variable = [](const char* name) -> const char* { return std::getenv(name); };
  return env;
}

std::string InstalledDataFolder(const std::string& programFolder) {
  if (programFolder.empty() || IsFolder(Join(programFolder, "Skin"))) return {};
  const std::string data = Join(programFolder, "../share/vid-arer");
  if (!IsFolder(data)) return {};
  // Removes the "..": /opt/x/bin/../share/vid-arer becomes /opt/x/share/vid-arer. A failure here
  // counts as not installed.
  char resolved[PATH_MAX];
  if (realpath(data.c_str(), resolved) == nullptr) return {};
  return resolved;
}

std::string ConfigFileLocation(const PathEnvironment& env) {
  const std::string beside = env.programFolder.empty() ? "" : Join(env.programFolder, "config.xml");
  // With an unknown program folder beside is empty, and both tests are false for it, so the user's
  // folder decides.
  if (Exists(beside) || KeepsFilesBeside(env.programFolder)) return beside;
  const std::string base = UserBaseFolder(env, "XDG_CONFIG_HOME", ".config");
  return base.empty() ? beside : Join(base, "vid-arer/config.xml");
}

std::string PortsFolderLocation(const PathEnvironment& env) {
  const std::string beside = env.programFolder.empty() ? "" : Join(env.programFolder, "ports");
  if (IsFolder(beside) || KeepsFilesBeside(env.programFolder)) return beside;
  const std::string base = UserBaseFolder(env, "XDG_STATE_HOME", ".local/state");
  if (!base.empty()) return Join(base, "vid-arer/ports");
  // Unlike the configuration file, the ports folder is never empty: with no program folder and no
  // home it is "ports" in the working directory.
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
    // Replaces kExact or kOtherCase, so the caller can tell that the asked-for language was not
    // found; file and folder still name the default skin opened.
    fallback.kind = SkinChoice::Kind::kDefault;
    return fallback;
  }
  own.file = LayoutIn(root, language);
  return own;
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  if (IsFolder(path)) return true;
  const std::size_t slash = path.find_last_of('/');
  // Parents first: "a/b/c" makes "a", then "a/b", then itself. The slash > 0 test ends the
  // recursion at the root, as "/x" has no parent to make.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  // EEXIST is a success only for a folder: another process may have made it since the check above,
  // but a plain file of that name fails.
  return mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && IsFolder(path));
}

}  // namespace vid
