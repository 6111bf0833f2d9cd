// The window's files on Windows: where config.xml is kept (beside a portable program, else
// %APPDATA%), which skin folder a language opens and how it is spelled on a file system that
// ignores letter case, and config.xml written and read back on a path outside every ANSI code page.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "config/xml_config.h"
#include "transport/data_paths.h"
#include "transport/win32_text.h"
#include "windows_test_support.h"

namespace {

namespace fs = std::filesystem;
using vid::PathEnvironment;
using vid::SkinChoice;

// A scratch folder as UTF-8 with '/' (what the program folder looks like to the shared code).
std::string Utf8Folder(const std::wstring& folder) {
  std::string out = vid::win::Utf8FromWide(folder);
  // Only single-byte backslashes can match, since every byte of a multi-byte UTF-8 character is
  // 0x80 or higher.
  for (char& c : out) c = c == '\\' ? '/' : c;
  return out;
}

// The parent folders come first because an ofstream creates no folders. The stream is a temporary,
// so the file is closed and on disk when the call returns.
void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "<ui/>";
}

PathEnvironment Env(const std::string& folder, std::map<std::string, std::string> variables) {
  PathEnvironment env;
  env.programFolder = folder;
  // The lambda owns the map, so a returned pointer lasts only as long as the function object that
  // holds it. An unset name gives nullptr, which is not the same as a variable set to an empty
  // text.
  env.variable = [variables = std::move(variables)](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  return env;
}

TEST(WindowsDataPaths, ConfigBesideAPortableProgramElseInAppData) {
  vid::test::ScratchFolder scratch;
  const std::string root = Utf8Folder(scratch.path());
  const std::string appData = root + "/roaming";
  struct Case {
    const char* name;
    bool installed;  // share/vid-arer/Skin beside bin/, no Skin in bin/
    bool configBeside;
    std::string appData;
    std::string expected;
  } cases[] = {
      {"portable, writable", false, false, appData, root + "/p1/bin/config.xml"},
      {"installed", true, false, appData, appData + "/vid-arer/config.xml"},
      {"installed, file already beside", true, true, appData, root + "/p3/bin/config.xml"},
      {"installed, no APPDATA", true, false, "", root + "/p4/bin/config.xml"},
      {"installed, relative APPDATA", true, false, "roaming", root + "/p5/bin/config.xml"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own tree, p1 to p5, so that the files of one cannot sway the next. The
    // expected paths spell out these numbers, so a row moved or inserted above has to be
    // renumbered with them.
    const std::string bin = root + "/p" + std::to_string(++n) + "/bin";
    const fs::path binPath(vid::win::WideFromUtf8(bin));
    fs::create_directories(binPath);
    if (c.installed) fs::create_directories(binPath / ".." / "share" / "vid-arer" / "Skin");
    if (c.configBeside) Touch(binPath / "config.xml");
    std::map<std::string, std::string> variables;
    // An empty appData leaves the variable out altogether: the lookup then returns nullptr, not an
    // empty text.
    if (!c.appData.empty()) variables["APPDATA"] = c.appData;
    EXPECT_EQ(vid::ConfigFileLocation(Env(bin, variables)), c.expected) << c.name;
    const std::string share = root + "/p" + std::to_string(n) + "/share/vid-arer/Skin";
    EXPECT_EQ(vid::SkinRootLocation(bin), c.installed ? share : bin + "/Skin") << c.name;
  }
  // The scratch folder deletes only what was made through its own Write and Folder. This tree was
  // made with std::filesystem, so it is removed here, and the error_code overload keeps a failed
  // removal from throwing.
  std::error_code ignored;
  fs::remove_all(scratch.path(), ignored);
}

TEST(WindowsDataPaths, SkinFolderFoundWithItsOwnSpelling) {
  vid::test::ScratchFolder scratch;
  const std::string root = Utf8Folder(scratch.path()) + "/Skin";
  const fs::path rootPath(vid::win::WideFromUtf8(root));
  // One folder is in lower case on purpose: asking for CHT must report cht, the spelling on disk,
  // and not the one asked for.
  for (const char* language : {"ENG", "CHS", "cht"}) {
    Touch(rootPath / language / "Download" / "Download_FW.xml");
  }
  fs::create_directories(rootPath / "FRA");  // a folder without a layout is no skin
  struct Case {
    const char* language;
    SkinChoice::Kind kind;
    const char* folder;
  } cases[] = {
      {"ENG", SkinChoice::Kind::kExact, "ENG"},
      {"eng", SkinChoice::Kind::kOtherCase, "ENG"},
      {"CHT", SkinChoice::Kind::kOtherCase, "cht"},
      {"FRA", SkinChoice::Kind::kDefault, "CHS"},
      {"", SkinChoice::Kind::kDefault, "CHS"},
  };
  for (const Case& c : cases) {
    const SkinChoice choice = vid::FindSkinFile(root, c.language);
    EXPECT_EQ(choice.kind, c.kind) << c.language;
    EXPECT_EQ(choice.folder, c.folder) << c.language;
    // The text is compared with letter case, although the file system would open either spelling:
    // "eng" must give .../Skin/ENG/Download/Download_FW.xml.
    EXPECT_EQ(choice.file, root + "/" + c.folder + "/Download/Download_FW.xml") << c.language;
  }
  // Removing the tree is part of the test here. With the default CHS folder gone as well, the last
  // lookup has nothing to fall back on and must report kMissing.
  std::error_code ignored;
  fs::remove_all(scratch.path(), ignored);
  EXPECT_EQ(vid::FindSkinFile(root, "ENG").kind, SkinChoice::Kind::kMissing);
}

TEST(WindowsDataPaths, ConfigFileRoundTripsOnAWidePath) {
  vid::test::ScratchFolder scratch;
  const std::wstring file = scratch.path() + L"\\\u914d\u7f6e config.xml";
  const std::u16string path = vid::test::U16(file);
  vid::XMLParser written;
  vid::EnsureAppConfig(written);
  written.GetRoot().FindChild("AppConfig").SetAttribute("Language", "CHT");
  // The nodes returned here are temporaries, yet what is set through them has to reach the
  // document: the values read back below depend on it. The path is given as UTF-8 bytes, so the
  // source file's encoding plays no part.
  written.GetRoot().FindChild("AppConfig").AddChild("Download").SetAttribute(
      "DownloadFilePath", "C:\\\xe5\x9b\xba\xe4\xbb\xb6\\app0.bin");
  vid::SaveConfigFile(written, path);
  // For a missing file GetFileAttributesW returns INVALID_FILE_ATTRIBUTES, which has all bits set,
  // so the directory bit is set too. This one check therefore fails both for a missing file and
  // for a folder of that name.
  ASSERT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u)
      << "config.xml was not written on its wide path";

  // A second parser, so that the values can only come from the file and not from the tree still in
  // memory.
  vid::XMLParser read;
  vid::LoadConfigFile(read, path);
  const vid::XMLNode app = read.GetRoot().FindChild("AppConfig");
  EXPECT_EQ(app.GetAttribute("Language", ""), "CHT");
  EXPECT_EQ(app.FindChild("Download").GetAttribute("DownloadFilePath", ""),
            "C:\\\xe5\x9b\xba\xe4\xbb\xb6\\app0.bin");
  // SaveConfigFile made this file, so the scratch folder does not know of it, and RemoveDirectoryW
  // refuses a folder that is not empty.
  DeleteFileW(file.c_str());
}

TEST(WindowsDataPaths, ProgramFolderUsesForwardSlashes) {
  const PathEnvironment env = vid::CurrentPathEnvironment();
  ASSERT_FALSE(env.programFolder.empty());
  EXPECT_EQ(env.programFolder.find('\\'), std::string::npos) << env.programFolder;
  EXPECT_TRUE(fs::is_directory(fs::path(vid::win::WideFromUtf8(env.programFolder))));
  // The environment as UTF-8, as the shared code reads it.
  SetEnvironmentVariableW(L"VID_ARER_TEST_WIDE", L"\u56fa\u4ef6");
  // The variable was set after env was built and through the Win32 call, which the C runtime's own
  // copy of the environment does not follow. The lookup must therefore ask Windows at the time of
  // the call.
  const char* value = env.variable("VID_ARER_TEST_WIDE");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "\xe5\x9b\xba\xe4\xbb\xb6");
  SetEnvironmentVariableW(L"VID_ARER_TEST_WIDE", nullptr);
  EXPECT_EQ(env.variable("VID_ARER_TEST_WIDE"), nullptr);
}

}  // namespace
