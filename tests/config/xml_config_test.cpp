// The configuration document: what survives a load, the bytes a save writes, the case-insensitive
// lookups, the silent failures, and "config.xml" beside the executable.
#include "config/xml_config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

extern char** environ;

namespace vid {
namespace {

namespace fs = std::filesystem;

constexpr char kDeclaration[] = "<?xml version=\"1.0\"?>\n";

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each test works in a folder of its own, so tests can run in parallel.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vid-config-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "config.xml";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::u16string WidePath(const fs::path& path) const { return Widen(path.string()); }

  // Loads bytes written to config.xml into doc.
  void Load(XMLParser& doc, const std::string& bytes) {
    WriteBytes(file_, bytes);
    LoadConfigFile(doc, WidePath(file_));
  }
  // What a save of doc writes.
  std::string Saved(const XMLParser& doc) {
    SaveConfigFile(doc, WidePath(file_));
    return ReadBytes(file_);
  }
  // Start-up's part: load, add AppConfig when missing and then save.
  bool StartUp(XMLParser& doc) {
    LoadConfigFile(doc, WidePath(file_));
    const bool added = EnsureAppConfig(doc);
    if (added) SaveConfigFile(doc, WidePath(file_));
    return added;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(ConfigFileTest, FirstStartWritesDeclarationAndEmptyAppConfig) {
  XMLParser doc;
  EXPECT_TRUE(StartUp(doc));
  EXPECT_EQ(ReadBytes(file_), "<?xml version=\"1.0\"?>\n<AppConfig />\n");
  EXPECT_EQ(ReadLanguageCode(doc), "CHS");

  // The next start finds it and leaves the file alone.
  XMLParser again;
  EXPECT_FALSE(StartUp(again));
  EXPECT_EQ(ReadBytes(file_), "<?xml version=\"1.0\"?>\n<AppConfig />\n");
}

TEST_F(ConfigFileTest, EmptyFileIsTreatedAsMissing) {
  WriteBytes(file_, "");
  XMLParser doc;
  EXPECT_TRUE(StartUp(doc));
  EXPECT_EQ(ReadBytes(file_), "<?xml version=\"1.0\"?>\n<AppConfig />\n");
}

TEST_F(ConfigFileTest, ChosenFileGivesTheSixLineLayout) {
  XMLParser doc;
  // As edited by hand: declaration with encoding, CR LF line ends, indentation.
  Load(doc,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<AppConfig Language=\"ENG\">\r\n  \r\n"
       "</AppConfig>\r\n");
  EXPECT_FALSE(EnsureAppConfig(doc));
  XMLNode app = doc.GetRoot().FindChild("AppConfig");
  XMLNode download = app.FindChild("Download");
  ASSERT_TRUE(download.IsEmpty());
  download = app.AddChild("Download");
  EXPECT_TRUE(download.SetAttribute("DownloadFilePath", "/home/user/fw/app_v2.bin"));

  EXPECT_EQ(Saved(doc),
            "<?xml version=\"1.0\"?>\n"
            "<AppConfig\n"
            "\tLanguage=\"ENG\">\n"
            "\t<Download\n"
            "\t\tDownloadFilePath=\"/home/user/fw/app_v2.bin\" />\n"
            "</AppConfig>\n");

  XMLParser reread;
  LoadConfigFile(reread, WidePath(file_));
  EXPECT_EQ(ReadLanguageCode(reread), "ENG");
  EXPECT_EQ(reread.GetRoot()
                .FindChild("AppConfig")
                .FindChild("Download")
                .GetAttribute("DownloadFilePath", "fallback"),
            "/home/user/fw/app_v2.bin");
}

TEST_F(ConfigFileTest, CommentsCdataAndOtherMarkupAreDroppedOnSave) {
  XMLParser doc;
  Load(doc,
       "<?xml version=\"1.0\"?>\n"
       "<!DOCTYPE AppConfig [<!ENTITY x \"y\">]>\n"
       "<?editor keep=\"no\"?>\n"
       "<!-- written by hand -->\n"
       "<AppConfig Language=\"CHT\">\n"
       "  <!-- the last file -->\n"
       "  <![CDATA[raw <text>]]>\n"
       "  <Download DownloadFilePath=\"/fw/a.bin\" Extra=\"kept\"/>\n"
       "  <Note>kept &amp; text</Note>\n"
       "  <Unknown/>\n"
       "</AppConfig>\n");
  EXPECT_FALSE(EnsureAppConfig(doc));
  EXPECT_EQ(Saved(doc),
            "<?xml version=\"1.0\"?>\n"
            "<AppConfig\n"
            "\tLanguage=\"CHT\">\n"
            "\t<Download\n"
            "\t\tDownloadFilePath=\"/fw/a.bin\"\n"
            "\t\tExtra=\"kept\" />\n"
            "\t<Note>kept &amp; text</Note>\n"
            "\t<Unknown />\n"
            "</AppConfig>\n");
}

TEST_F(ConfigFileTest, TruncatedFileKeepsWhatWasParsedAndSavesWellFormed) {
  // Each file was cut after the AppConfig start tag was complete.
  const char* const truncated[] = {
      "<AppConfig Language=\"ENG\">",
      "<AppConfig Language=\"ENG\">\n\t<Down",
      "<?xml "
      "version=\"1.0\"?>\n<AppConfig\n\tLanguage=\"ENG\">\n\t<Download\n\t\tDownloadFilePath=\"/fw/"
      "a",
      "<AppConfig Language=\"ENG\"><Download DownloadFilePath=\"/fw/a.bin\"/><Note>te",
  };
  for (const char* bytes : truncated) {
    SCOPED_TRACE(bytes);
    XMLParser doc;
    WriteBytes(file_, bytes);
    EXPECT_FALSE(StartUp(doc));
    EXPECT_EQ(ReadLanguageCode(doc), "ENG");

    const std::string saved = Saved(doc);
    pugi::xml_document check;
    const pugi::xml_parse_result result = check.load_string(saved.c_str());
    EXPECT_EQ(result.status, pugi::status_ok) << saved;
    EXPECT_EQ(std::string(check.first_child().name()), "AppConfig");
    EXPECT_EQ(std::string(check.first_child().attribute("Language").value()), "ENG");
  }
}

TEST_F(ConfigFileTest, TruncatedFileKeepsElementsFromTheirStartTag) {
  XMLParser doc;
  Load(doc, "<AppConfig Language=\"ENG\">\n\t<Download DownloadFilePath=\"/fw/a.bin\" Other=");
  const XMLNode download = doc.GetRoot().FindChild("AppConfig").FindChild("Download");
  ASSERT_FALSE(download.IsEmpty());
  EXPECT_EQ(download.GetAttribute("DownloadFilePath", "missing"), "/fw/a.bin");
}

TEST_F(ConfigFileTest, MalformedFileWithoutAppConfigIsRewrittenWithTheParsedPart) {
  XMLParser doc;
  WriteBytes(file_, "<Other a=\"1\"><x");
  EXPECT_TRUE(StartUp(doc));
  EXPECT_EQ(ReadBytes(file_),
            "<?xml version=\"1.0\"?>\n<Other\n\ta=\"1\">\n\t<x />\n</Other>\n<AppConfig />\n");
}

TEST_F(ConfigFileTest, LowerCaseElementAndUpperCaseAttributeAreFoundAndFileIsNotRewritten) {
  const std::string bytes = "<appconfig LANGUAGE=\"eng\"/>\n";
  WriteBytes(file_, bytes);
  XMLParser doc;
  EXPECT_FALSE(StartUp(doc));
  EXPECT_EQ(ReadLanguageCode(doc), "eng");  // as written, not case-folded
  EXPECT_EQ(ReadBytes(file_), bytes);
}

TEST_F(ConfigFileTest, LanguageCodeFromFirstAppConfigOnly) {
  struct Case {
    const char* file;
    const char* code;
  };
  const Case cases[] = {
      {"<AppConfig/>", "CHS"},
      {"<Other Language=\"ENG\"/>", "CHS"},
      {"<AppConfig Language=\"\"/>", ""},
      {"<AppConfig Language=\"FRA\"/>", "FRA"},
      {"<AppConfig Lang=\"ENG\" language=\"CHT\" Language=\"ENG\"/>", "CHT"},
      {"<AppConfig Language=\"ENG\"/><AppConfig Language=\"CHT\"/>", "ENG"},
      {"<AppConfig/><AppConfig Language=\"ENG\"/>", "CHS"},
      {"<Root><AppConfig Language=\"ENG\"/></Root>", "CHS"},  // only top-level elements count
  };
  for (const Case& c : cases) {
    XMLParser doc;
    Load(doc, c.file);
    EXPECT_EQ(ReadLanguageCode(doc), c.code) << c.file;
  }
}

TEST_F(ConfigFileTest, SecondAppConfigIsIgnoredAndKept) {
  XMLParser doc;
  Load(doc, "<AppConfig Language=\"ENG\"/><AppConfig Language=\"CHT\"/>");
  doc.GetRoot().FindChild("APPCONFIG").AddChild("Download").SetAttribute("DownloadFilePath", "/a");
  EXPECT_EQ(Saved(doc),
            "<?xml version=\"1.0\"?>\n<AppConfig\n\tLanguage=\"ENG\">\n\t<Download\n"
            "\t\tDownloadFilePath=\"/a\" />\n</AppConfig>\n<AppConfig\n\tLanguage=\"CHT\" />\n");
}

TEST_F(ConfigFileTest, EmptyDownloadFilePathIsEmptyNotTheFallback) {
  XMLParser doc;
  Load(doc, "<AppConfig><Download DownloadFilePath=\"\"/></AppConfig>");
  const XMLNode download = doc.GetRoot().FindChild("AppConfig").FindChild("Download");
  EXPECT_EQ(download.GetAttribute("DownloadFilePath", "/opt/vid"), "");
  EXPECT_EQ(download.GetAttribute("Missing", "/opt/vid"), "/opt/vid");
  EXPECT_EQ(download.GetAttribute("Missing", nullptr), "");
}

TEST_F(ConfigFileTest, ValuesRoundTripByteForByte) {
  struct Case {
    const char* value;
    const char* inFile;  // how the value is written into the attribute
  };
  const Case cases[] = {
      {"/data/R&D/fw.bin", "/data/R&amp;D/fw.bin"},
      {"/data/\xE5\x9B\xBA\xE4\xBB\xB6/a.bin", "/data/\xE5\x9B\xBA\xE4\xBB\xB6/a.bin"},  // UTF-8
      {"/data/\xC4\xE3\xBA\xC3.bin", "/data/\xC4\xE3\xBA\xC3.bin"},  // not UTF-8: still kept
      {"<\"quoted\">", "&lt;&quot;quoted&quot;>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    XMLParser doc;
    doc.GetRoot()
        .AddChild("AppConfig")
        .AddChild("Download")
        .SetAttribute("DownloadFilePath", c.value);
    const std::string saved = Saved(doc);
    EXPECT_NE(saved.find(std::string("DownloadFilePath=\"") + c.inFile + "\" />\n"),
              std::string::npos)
        << saved;

    XMLParser reread;
    LoadConfigFile(reread, WidePath(file_));
    EXPECT_EQ(reread.GetRoot()
                  .FindChild("AppConfig")
                  .FindChild("Download")
                  .GetAttribute("DownloadFilePath", "fallback"),
              c.value);
  }
}

TEST_F(ConfigFileTest, LineEndsInValuesAreNormalisedAndTabsKept) {
  XMLParser doc;
  Load(doc, "<AppConfig Note=\"a\r\nb\rc\td&#13;e\"/>");
  const XMLNode app = doc.GetRoot().FindChild("AppConfig");
  EXPECT_EQ(app.GetAttribute("Note", ""), "a\nb\nc\td\re");

  XMLParser reread;
  Load(reread, Saved(doc));
  EXPECT_EQ(reread.GetRoot().FindChild("AppConfig").GetAttribute("Note", ""), "a\nb\nc\td\re");
}

TEST_F(ConfigFileTest, UnicodeEncodingsWithByteOrderMarkAreRead) {
  const std::string text = "<AppConfig Language=\"ENG\" P=\"\xE5\x9B\xBA\"/>";
  std::string utf16le = "\xFF\xFE";
  const std::u16string wide = Widen(text);
  for (const char16_t c : wide) {
    utf16le.push_back(static_cast<char>(c & 0xFF));
    utf16le.push_back(static_cast<char>(c >> 8));
  }
  for (const std::string& bytes : {"\xEF\xBB\xBF" + text, utf16le}) {
    XMLParser doc;
    Load(doc, bytes);
    EXPECT_EQ(ReadLanguageCode(doc), "ENG");
    EXPECT_EQ(Saved(doc),
              "<?xml version=\"1.0\"?>\n<AppConfig\n\tLanguage=\"ENG\"\n"
              "\tP=\"\xE5\x9B\xBA\" />\n");  // UTF-8, no byte-order mark
  }
}

TEST_F(ConfigFileTest, UnwritableTargetIsSilentAndWritesNothing) {
  // Both fail for root as well: a regular file in place of the folder, a folder in place of the
  // file.
  const fs::path notAFolder = dir_ / "plain";
  WriteBytes(notAFolder, "unchanged");
  const fs::path folderInPlace = dir_ / "taken";
  fs::create_directory(folderInPlace);

  for (const fs::path& target : {notAFolder / "config.xml", folderInPlace}) {
    SCOPED_TRACE(target.string());
    XMLParser doc;
    doc.GetRoot().AddChild("AppConfig").SetAttribute("Language", "ENG");
    SaveConfigFile(doc, WidePath(target));
    EXPECT_EQ(ReadLanguageCode(doc), "ENG");  // the change stays in memory
  }
  EXPECT_EQ(ReadBytes(notAFolder), "unchanged");
  EXPECT_TRUE(fs::is_directory(folderInPlace));
  EXPECT_TRUE(fs::is_empty(folderInPlace));
}

TEST_F(ConfigFileTest, SetAttributeRules) {
  XMLParser doc;
  Load(doc, "<AppConfig Language=\"ENG\"/>");
  XMLNode app = doc.GetRoot().FindChild("AppConfig");

  // The first match ignoring case is changed; its name stays as written.
  EXPECT_TRUE(app.SetAttribute("LANGUAGE", "CHT"));
  // A null value changes nothing, and an attribute it appends stays empty.
  EXPECT_TRUE(app.SetAttribute("Language", nullptr));
  EXPECT_TRUE(app.SetAttribute("Added", nullptr));
  // An empty handle and the document node take no attribute.
  XMLNode none = app.FindChild("Download");
  EXPECT_TRUE(none.SetAttribute("DownloadFilePath", "/fw/a.bin"));
  XMLNode root = doc.GetRoot();
  EXPECT_TRUE(root.SetAttribute("Language", "FRA"));

  EXPECT_EQ(Saved(doc),
            "<?xml version=\"1.0\"?>\n<AppConfig\n\tLanguage=\"CHT\"\n\tAdded=\"\" />\n");
}

TEST(XMLNode, FindAndAddChildren) {
  XMLParser doc;
  XMLNode root = doc.GetRoot();
  EXPECT_TRUE(root.FindChild("AppConfig").IsEmpty());

  XMLNode first = root.AddChild("AppConfig");
  XMLNode second = root.AddChild("appCONFIG");
  ASSERT_FALSE(first.IsEmpty());
  ASSERT_FALSE(second.IsEmpty());
  EXPECT_EQ(root.FindChild("APPCONFIG").Handle(), first.Handle());
  EXPECT_TRUE(root.FindChild("AppConfi").IsEmpty());
  EXPECT_TRUE(root.FindChild("AppConfigX").IsEmpty());
  EXPECT_TRUE(root.FindChild(nullptr).IsEmpty());

  // A copy is the same node; appending goes to the end.
  XMLNode copy = first;
  copy.AddChild("Download");
  XMLNode last = first.AddChild("Last");
  EXPECT_FALSE(first.FindChild("download").IsEmpty());
  EXPECT_EQ(first.Handle().last_child(), last.Handle());

  // Text and empty handles take no children and find nothing.
  XMLNode text(first.Handle().append_child(pugi::node_pcdata));
  EXPECT_TRUE(text.AddChild("X").IsEmpty());
  XMLNode empty;
  EXPECT_TRUE(empty.AddChild("X").IsEmpty());
  EXPECT_TRUE(empty.FindChild("X").IsEmpty());
  EXPECT_EQ(empty.GetAttribute("X", "fb"), "fb");
}

// "config.xml" beside the executable: a copy of this program in a fresh folder runs start-up's
// sequence on the global document, and the file appears beside the copy.
class ConfigBesideExecutable : public ConfigFileTest {
 protected:
  // Runs the copy with only the child test selected; returns its exit status, -1 on time-out.
  int RunChild(const fs::path& program, const char* mode) {
    const std::string filter = "--gtest_filter=ConfigChild.DISABLED_StartUpSequence";
    std::vector<std::string> args = {program.string(), filter, "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {std::string("VID_CONFIG_CHILD=") + mode};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("VID_CONFIG_CHILD=", 0) != 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ConfigBesideExecutable, StartUpAndFileChoiceWriteConfigBesideTheProgram) {
  const fs::path program = dir_ / "config_tests_copy";
  fs::copy_file("/proc/self/exe", program);
  fs::permissions(program, fs::perms::owner_all);

  ASSERT_EQ(RunChild(program, "start"), 0);
  EXPECT_EQ(ReadBytes(dir_ / "config.xml"), "<?xml version=\"1.0\"?>\n<AppConfig />\n");

  WriteBytes(dir_ / "config.xml", "<AppConfig Language=\"ENG\"/>");
  ASSERT_EQ(RunChild(program, "choose"), 0);
  EXPECT_EQ(ReadBytes(dir_ / "config.xml"),
            "<?xml version=\"1.0\"?>\n<AppConfig\n\tLanguage=\"ENG\">\n\t<Download\n"
            "\t\tDownloadFilePath=\"/fw/chosen.bin\" />\n</AppConfig>\n");
}

// Runs only inside the copy started above.
TEST(ConfigChild, DISABLED_StartUpSequence) {
  const char* mode = std::getenv("VID_CONFIG_CHILD");
  ASSERT_NE(mode, nullptr);
  ASSERT_FALSE(ConfigFilePath().empty());
  LoadConfigFile();
  if (EnsureAppConfig(g_ConfigDocument)) SaveConfigFile();
  if (std::string(mode) == "choose") {
    ASSERT_EQ(ReadLanguageCode(g_ConfigDocument), "ENG");
    XMLNode app = g_ConfigDocument.GetRoot().FindChild("AppConfig");
    XMLNode download = app.FindChild("Download");
    if (download.IsEmpty()) download = app.AddChild("Download");
    download.SetAttribute("DownloadFilePath", "/fw/chosen.bin");
    SaveConfigFile();
  }
}

}  // namespace
}  // namespace vid
