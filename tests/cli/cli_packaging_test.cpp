// The manual page and the shell completions name every subcommand and option the program's help
// lists, so that neither falls behind when an option is added.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cli_process.h"

namespace vid::cli::test {
namespace {

std::string Source(const std::string& relative) {
  const std::filesystem::path root(VID_ARER_SOURCE_DIR);
  std::ifstream in(root / relative);
  EXPECT_TRUE(in) << relative;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The options of a help text's Options section: "-p", "--port", ...
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  const std::regex row(R"(^  (-[A-Za-z0-9])?,?(--[a-z][a-z-]*))");
  bool inOptions = false;
  for (const std::string& line : Lines(help)) {
    if (line.empty() || line[0] != ' ') inOptions = line == "Options:";
    std::smatch match;
    if (!inOptions || !std::regex_search(line, match, row)) continue;
    if (match[1].matched) options.insert(match[1]);
    options.insert(match[2]);
  }
  return options;
}

// True when text names option as a word of its own: "-v" is not found in "--version", nor
// "--port" in "--portable". roff: the manual page, which writes a dash as "\-".
bool Names(const std::string& text, const std::string& option, bool roff = false) {
  const std::string dash = roff ? R"(\\-)" : "-";
  std::string pattern = "(^|[^-])";
  for (const char c : option) pattern += c == '-' ? dash : std::string(1, c);
  pattern += roff ? R"((?![a-z]|\\-))" : "(?![a-z-])";
  return std::regex_search(text, std::regex(pattern));
}

TEST(CliPackaging, ManualAndCompletionsNameEveryCommandAndOption) {
  const std::string manual = Source("packaging/man/vid-arer-cli.1");
  const std::string bash = Source("packaging/completion/vid-arer-cli.bash");
  const std::string zsh = Source("packaging/completion/_vid-arer-cli");

  const std::string main = RunCli({"--help"}).out;
  std::vector<std::string> commands;
  bool inCommands = false;
  for (const std::string& line : Lines(main)) {
    if (line.empty() || line[0] != ' ') inCommands = line == "Subcommands:";
    if (inCommands && line.size() > 2 && line[0] == ' ') {
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  ASSERT_GE(commands.size(), 4u) << main;

  std::map<std::string, std::set<std::string>> optionsOf = {{"", HelpOptions(main)}};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(Contains(manual, ".B " + command + "\n") ||
                Contains(manual, ".B vid-arer-cli " + command + "\n"))
        << "the manual page does not describe " << command;
    EXPECT_TRUE(Contains(bash, "\\n" + command) || Contains(bash, "$'" + command + "\\n"))
        << "the bash completion does not offer " << command;
    EXPECT_TRUE(Contains(zsh, command + "\\:\"")) << "the zsh completion does not offer " << command;
    optionsOf[command] = HelpOptions(RunCli({command, "--help"}).out);
    EXPECT_FALSE(optionsOf[command].empty());
  }
  for (const auto& [command, options] : optionsOf) {
    for (const std::string& option : options) {
      SCOPED_TRACE(command + " " + option);
      EXPECT_TRUE(Names(manual, option, true)) << "missing in the manual page";
      EXPECT_TRUE(Names(zsh, option)) << "missing in the zsh completion";
      // The bash completion offers the long forms.
      if (option.rfind("--", 0) == 0) {
        EXPECT_TRUE(Names(bash, option)) << "missing in bash";
      }
    }
  }
  // What the help's footers name beside the options.
  for (const std::string& part : {std::string("VID_ARER_PORT"), std::string("usb:")}) {
    EXPECT_TRUE(Contains(main, part));
    EXPECT_TRUE(Contains(manual, part)) << part;
  }
  EXPECT_TRUE(Contains(bash, "usb:") && Contains(zsh, "usb:"));
}

}  // namespace
}  // namespace vid::cli::test
