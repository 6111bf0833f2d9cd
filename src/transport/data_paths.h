// Where the programs find their data and keep their files. A program run from a folder of its own
// (a build folder, or a portable copy) keeps everything beside itself; an installed program
// (<prefix>/bin with <prefix>/share/vid-arer) reads its skins from share/ and keeps the user's
// files in the user's folders. Only the standard library and POSIX: the port listing uses it too.
#pragma once

#include <functional>
#include <string>

namespace vid {

// What the choices depend on besides the files themselves: the program's folder and the
// environment (a lookup that gives nullptr for an unset variable).
struct PathEnvironment {
  std::string programFolder;
  std::function<const char*(const char*)> variable;
};

// The running program's folder and the process environment.
PathEnvironment CurrentPathEnvironment();

// <folder>/../share/vid-arer, resolved, when that folder exists and no Skin folder lies beside the
// program (a skin beside the program marks a portable folder, whatever else is around it).
std::string InstalledDataFolder(const std::string& programFolder);

// config.xml beside the program when one is already there, or when the program runs from a
// writable folder of its own; otherwise $XDG_CONFIG_HOME/vid-arer/config.xml (default
// ~/.config). Empty when neither the program's folder nor a home is known.
std::string ConfigFileLocation(const PathEnvironment& env);

// The ports folder of COM<n> links: "ports" beside the program when it exists or the program runs
// from a writable folder of its own; otherwise $XDG_STATE_HOME/vid-arer/ports (default
// ~/.local/state), which survives a log-out as links to fixed adapters should.
std::string PortsFolderLocation(const PathEnvironment& env);

// The skins' root: Skin beside the program, else share/vid-arer/Skin of an installed layout, else
// Skin beside the program all the same (so that an error names where skins were expected).
std::string SkinRootLocation(const std::string& programFolder);

// The skin a language code opens. The code's folder is found without regard to ASCII letter case
// (the value itself stays as written); a code with no skin of its own opens the default language's.
struct SkinChoice {
  enum class Kind { kExact, kOtherCase, kDefault, kMissing };
  Kind kind = Kind::kMissing;
  std::string file;    // the layout file; for kMissing the one the code itself names
  std::string folder;  // the language folder's name as it is on disk
};
inline constexpr char kDefaultSkinLanguage[] = "CHS";
inline constexpr char kSkinLayoutFile[] = "Download/Download_FW.xml";
SkinChoice FindSkinFile(const std::string& root, const std::string& language);

// Creates path and its missing parents (mode 0700 for new folders: they hold one user's files).
bool MakeFolders(const std::string& path);

}  // namespace vid
