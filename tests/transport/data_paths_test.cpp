// Where the programs look for skins and keep config.xml and the ports folder: beside a program run
// from a folder of its own, or share/ and the user's XDG folders for an installed one; and which
// skin folder a language code opens.
#include "transport/data_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vid::FindSkinFile;
using vid::PathEnvironment;
using vid::SkinChoice;

// A folder of its own for one test, deleted with everything in it when the object goes out of
// scope. An empty path_ marks a folder that could not be made, and the destructor then deletes
// nothing.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X's in place, so pattern must be a writable string and holds the real
    // folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "vid-paths-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    // With an error_code, remove_all reports a file system failure there instead of throwing, and
    // an exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes the parent folders first, since a stream does not create them; "ports/COM9" therefore also
// brings the ports folder into being. The unnamed stream closes at the end of its statement, so
// the file is complete on return.
void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}

// A program folder laid out as named: "portable" (bin/ alone), "installed" (bin/ and
// share/vid-arer/Skin), "installed+skin" (both, and a Skin folder beside the program too).
std::string MakeLayout(const std::string& root, const std::string& layout) {
  // bin/ and share/ get a common parent, prefix/, so an installed program finds its data at
  // ../share from its own folder.
  const std::string bin = root + "/prefix/bin";
  fs::create_directories(bin);
  if (layout != "portable") fs::create_directories(root + "/prefix/share/vid-arer/Skin");
  if (layout == "installed+skin") fs::create_directories(bin + "/Skin");
  return bin;
}

// Hands the code under test a map in place of the process environment, so the result does not
// depend on the HOME or XDG values of whoever runs the tests.
PathEnvironment Env(const std::string& folder, std::map<std::string, std::string> variables) {
  PathEnvironment env;
  env.programFolder = folder;
  // The callable owns the map, and the pointers it returns lead into that map, so they last only
  // as long as the callable does. An unset name gives nullptr, as getenv would.
  env.variable = [variables = std::move(variables)](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  return env;
}

struct LocationCase {
  const char* name;
  const char* layout;
  const char* besideFile;  // made beside the program first ("" for none)
  std::map<std::string, std::string> variables;  // "@" in a value stands for the test folder
  const char* config;  // expected, "@" for the test folder, "bin" for the program's folder
  const char* ports;
};

// Looks only at the start of the text: "bin/ports" becomes the program's folder plus "/ports",
// "@/cfg" the test folder plus "/cfg". Anything else passes unchanged, which is how the relative
// value "cfg" reaches the code still relative.
std::string Expand(std::string text, const std::string& root, const std::string& bin) {
  if (text.rfind("bin", 0) == 0) return bin + text.substr(3);
  if (!text.empty() && text[0] == '@') return root + text.substr(1);
  return text;
}

TEST(DataPathsTest, ConfigFileAndPortsFolderFollowTheLayout) {
  const std::vector<LocationCase> cases = {
      {"portable folder keeps both beside", "portable", "", {{"HOME", "@/home"}},
       "bin/config.xml", "bin/ports"},
      {"installed: XDG folders", "installed", "",
       {{"HOME", "@/home"}, {"XDG_CONFIG_HOME", "@/cfg"}, {"XDG_STATE_HOME", "@/state"}},
       "@/cfg/vid-arer/config.xml", "@/state/vid-arer/ports"},
      {"installed: defaults below HOME", "installed", "", {{"HOME", "@/home"}},
       "@/home/.config/vid-arer/config.xml", "@/home/.local/state/vid-arer/ports"},
      {"installed: relative XDG values are ignored", "installed", "",
       {{"HOME", "@/home"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_STATE_HOME", "state"}},
       "@/home/.config/vid-arer/config.xml", "@/home/.local/state/vid-arer/ports"},
      {"installed: a config file beside the program wins", "installed", "config.xml",
       {{"HOME", "@/home"}}, "bin/config.xml", "@/home/.local/state/vid-arer/ports"},
      {"installed: a ports folder beside the program wins", "installed", "ports/COM9",
       {{"HOME", "@/home"}}, "@/home/.config/vid-arer/config.xml", "bin/ports"},
      {"installed: no home at all falls back beside", "installed", "", {}, "bin/config.xml",
       "bin/ports"},
      {"a Skin folder beside the program makes it portable", "installed+skin", "",
       {{"HOME", "@/home"}}, "bin/config.xml", "bin/ports"},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string bin = MakeLayout(dir.path(), c.layout);
    // Must come before the locations are asked for, because what exists beside the program decides
    // them. Each file moves only its own answer: config.xml leaves the ports folder where it was,
    // and ports/COM9 leaves the config file.
    if (*c.besideFile) Touch(bin + "/" + c.besideFile);
    std::map<std::string, std::string> variables;
    for (const auto& [key, value] : c.variables) variables[key] = Expand(value, dir.path(), bin);
    const PathEnvironment env = Env(bin, variables);
    EXPECT_EQ(vid::ConfigFileLocation(env), Expand(c.config, dir.path(), bin));
    EXPECT_EQ(vid::PortsFolderLocation(env), Expand(c.ports, dir.path(), bin));
  }
}

// Root may write any folder, so as root the check runs in a child that has become "nobody".
TEST(DataPathsTest, ReadOnlyPortableFolderUsesTheUserFolders) {
  TempDir dir;
  // mkdtemp makes the folder with mode 0700; without this the child, no longer root, could not
  // even reach bin/ inside it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string bin = MakeLayout(dir.path(), "portable");
  // Mode 0555 still lets anyone enter and list the folder but not create a file in it, which is
  // the one difference from the portable row of the table above.
  ASSERT_EQ(chmod(bin.c_str(), 0555), 0);
  const PathEnvironment env = Env(bin, {{"HOME", dir.path() + "/home"}});
  // Returns a bool instead of using EXPECT, because a failure recorded in the forked child would
  // stay in the child's memory; the answer travels back as an exit status.
  const auto check = [&] {
    return vid::ConfigFileLocation(env) == dir.path() + "/home/.config/vid-arer/config.xml" &&
           vid::PortsFolderLocation(env) == dir.path() + "/home/.local/state/vid-arer/ports";
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(check());
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first: once setuid has given up root, the process may no longer change its
      // group.
      const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
      // _exit runs no destructors, so the child does not delete the temporary folder the parent
      // still owns, nor does it go on to run the remaining tests.
      _exit(!dropped ? 2 : check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong location, 2: could not become nobody";
  }
  // Gives the owner write permission again before TempDir clears up, since a user other than root
  // needs it to delete anything inside bin/.
  chmod(bin.c_str(), 0755);
}

TEST(DataPathsTest, SkinRootBesideTheProgramElseInShare) {
  TempDir dir;
  const std::string installed = MakeLayout(dir.path() + "/a", "installed");
  // The share folder comes back as a resolved path, so the expected one goes through fs::canonical
  // too; a temporary folder behind a symbolic link would otherwise fail the comparison. The folder
  // beside the program is compared just as it was given.
  EXPECT_EQ(vid::SkinRootLocation(installed),
            fs::canonical(dir.path() + "/a/prefix/share/vid-arer").string() + "/Skin");
  EXPECT_EQ(vid::InstalledDataFolder(installed),
            fs::canonical(dir.path() + "/a/prefix/share/vid-arer").string());

  const std::string both = MakeLayout(dir.path() + "/b", "installed+skin");
  EXPECT_EQ(vid::SkinRootLocation(both), both + "/Skin");
  // An empty string says the program does not count as installed, although the share folder exists
  // here as well.
  EXPECT_EQ(vid::InstalledDataFolder(both), "");

  // Neither: the error the window gives must name the folder beside the program.
  const std::string bare = MakeLayout(dir.path() + "/c", "portable");
  EXPECT_EQ(vid::SkinRootLocation(bare), bare + "/Skin");
}

TEST(DataPathsTest, LanguageFindsItsSkinFolderRegardlessOfCaseElseTheDefault) {
  using Kind = SkinChoice::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> skins;  // language folders holding a layout ("" the root itself)
    std::vector<std::string> empty;  // language folders without a layout
    const char* language;
    Kind kind;
    const char* folder;  // the folder opened; for kMissing the one the file names
  };
  // "ENG" wins for "eNg" because 'E' (0x45) sorts before 'e' (0x65). The default folder is CHS, so
  // in the last row ENG alone does not help "FRA". Rows with both ENG and eng need a file system
  // that tells case apart.
  const std::vector<Case> cases = {
      {"exact", {"ENG", "CHS"}, {}, "ENG", Kind::kExact, "ENG"},
      {"exact beats other case", {"ENG", "eng"}, {}, "eng", Kind::kExact, "eng"},
      {"lower case finds upper", {"ENG", "CHS"}, {}, "eng", Kind::kOtherCase, "ENG"},
      {"mixed case, first by byte order", {"eng", "ENG"}, {}, "eNg", Kind::kOtherCase, "ENG"},
      {"a folder without layout is passed over", {"Eng"}, {"ENG"}, "eng", Kind::kOtherCase, "Eng"},
      {"no own skin: default", {"ENG", "CHS"}, {}, "FRA", Kind::kDefault, "CHS"},
      {"empty code: default", {"ENG", "CHS"}, {}, "", Kind::kDefault, "CHS"},
      {"empty code with a layout at the root", {"", "CHS"}, {}, "", Kind::kExact, ""},
      {"default found regardless of case", {"chs"}, {}, "FRA", Kind::kDefault, "chs"},
      {"own folder without layout: default", {"CHS"}, {"FRA"}, "FRA", Kind::kDefault, "CHS"},
      {"nothing at all names the code's own", {"ENG"}, {}, "FRA", Kind::kMissing, "FRA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir.path() + "/Skin";
    fs::create_directories(root);
    for (const std::string& folder : c.skins) {
      // For the folder "" this gives root, two slashes and the file name, which the file system
      // reads as one slash. The expected file below is put together the same way, so the texts
      // still match.
      Touch(root + "/" + folder + "/" + vid::kSkinLayoutFile);
    }
    for (const std::string& folder : c.empty) fs::create_directories(root + "/" + folder);
    const SkinChoice choice = FindSkinFile(root, c.language);
    EXPECT_EQ(choice.kind, c.kind);
    if (c.kind != Kind::kMissing) {
      EXPECT_EQ(choice.folder, c.folder);
    }
    EXPECT_EQ(choice.file, root + "/" + c.folder + "/" + vid::kSkinLayoutFile);
  }
}

TEST(DataPathsTest, MakeFoldersCreatesPrivateParentsAndRefusesAFileInTheWay) {
  TempDir dir;
  const std::string deep = dir.path() + "/a/b/c";
  ASSERT_TRUE(vid::MakeFolders(deep));
  struct stat info {};
  ASSERT_EQ(stat(deep.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Only the owner may enter, and usual umasks such as 022 or 077 take nothing away from 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(vid::MakeFolders(deep));  // already there

  Touch(dir.path() + "/file");
  // A regular file stands where a parent folder is needed, so nothing can be made below it.
  EXPECT_FALSE(vid::MakeFolders(dir.path() + "/file/sub"));
  EXPECT_FALSE(vid::MakeFolders(""));
}

}  // namespace
