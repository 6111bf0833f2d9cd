// The manual page and the shell completions against the program's own help, which comes from the
// one definition of the commands and options (src/cli/cli_options.cpp): every command, and for
// each the very options it takes, no more and no fewer, so that none of them falls behind when an
// option is added.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "cli_process.h"

namespace vid::cli::test {
namespace {

using OptionSet = std::set<std::string>;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The rows of a help text's Options section: {"-p", "--port"}, {"", "--json"}, ...
std::vector<std::pair<std::string, std::string>> HelpRows(const std::string& help) {
  std::vector<std::pair<std::string, std::string>> rows;
  const std::regex row(R"(^  (-[A-Za-z0-9])?,?(--[a-z][a-z-]*))");
  bool inOptions = false;
  for (const std::string& line : Lines(help)) {
    if (line.empty() || line[0] != ' ') inOptions = line == "Options:";
    std::smatch match;
    if (!inOptions || !std::regex_search(line, match, row)) continue;
    rows.emplace_back(match[1].matched ? match.str(1) : "", match.str(2));
  }
  return rows;
}

// Every name of those rows.
OptionSet HelpOptions(const std::string& help) {
  OptionSet options;
  for (const auto& [shortName, longName] : HelpRows(help)) {
    if (!shortName.empty()) options.insert(shortName);
    options.insert(longName);
  }
  return options;
}

// The name a synopsis gives each row: the short one where there is one; the help rows left out.
OptionSet SynopsisNames(const std::string& help) {
  OptionSet names;
  for (const auto& [shortName, longName] : HelpRows(help)) {
    if (longName != "--help") names.insert(shortName.empty() ? longName : shortName);
  }
  return names;
}

// The long names of those rows, as the bash completion offers them.
OptionSet LongNames(const std::string& help) {
  OptionSet names;
  for (const auto& row : HelpRows(help)) names.insert(row.second);
  return names;
}

// Every option a text names: "-b", "--report-format" (roff writes a dash as "\-").
OptionSet NamedOptions(std::string text) {
  for (std::size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;) text.replace(at, 2, "-");
  OptionSet options;
  const std::regex option(R"((^|[^-\w])(--?[A-Za-z][a-z-]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator();
       ++it) {
    options.insert((*it)[2]);
  }
  return options;
}

// The manual page's SYNOPSIS entry of a command: from ".B vid-arer-cli COMMAND" to its ".br".
std::string ManualSynopsis(const std::string& manual, const std::string& command) {
  const std::string head = ".B vid-arer-cli " + command + "\n";
  const std::size_t start = manual.find(head);
  if (start == std::string::npos) return "";
  const std::size_t end = manual.find(".br\n", start);
  return manual.substr(start + head.size(), end - start - head.size());
}

// The options the manual page's OPTIONS section describes: those its items (.TP) start with.
OptionSet ManualOptionItems(const std::string& manual) {
  const std::size_t start = manual.find(".SH OPTIONS\n");
  const std::size_t end = manual.find(".SH ", start + 1);
  OptionSet items;
  const std::vector<std::string> lines = Lines(manual.substr(start, end - start));
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ".TP") items.merge(NamedOptions(lines[i + 1]));
  }
  return items;
}

// The options the bash completion offers after each command ("" before any).
std::map<std::string, OptionSet> BashOptions(const std::string& bash) {
  std::map<std::string, OptionSet> out;
  const std::regex arm(R"((\w+|'')\)\s*options=\$'([^']*)')");
  for (auto it = std::sregex_iterator(bash.begin(), bash.end(), arm); it != std::sregex_iterator();
       ++it) {
    std::string list = (*it)[2];
    for (std::size_t at = 0; (at = list.find("\\n", at)) != std::string::npos;) list.replace(at, 2, " ");
    out[(*it)[1] == "''" ? "" : std::string((*it)[1])] = NamedOptions(list);
  }
  return out;
}

// The options the zsh completion offers after each command: its case arms, with the arrays they
// use ("$baud", "${port/\*/}") put in.
std::map<std::string, OptionSet> ZshOptions(const std::string& zsh) {
  std::map<std::string, std::string> arrays;
  const std::regex array(R"(\b([a-z]+)=\(((?:[^()]|\([^()]*\))*)\))");
  for (auto it = std::sregex_iterator(zsh.begin(), zsh.end(), array); it != std::sregex_iterator();
       ++it) {
    arrays[(*it)[1]] = (*it)[2];
  }
  std::map<std::string, OptionSet> out;
  const std::regex arm(R"(\n    ([a-z]+)\)([^;]*);;)");
  const std::regex use(R"(\$\{?([a-z]+)[^ \n]*)");
  for (auto it = std::sregex_iterator(zsh.begin(), zsh.end(), arm); it != std::sregex_iterator();
       ++it) {
    std::string body = (*it)[2];
    std::string expanded;
    std::sregex_iterator at(body.begin(), body.end(), use);
    std::size_t from = 0;
    for (; at != std::sregex_iterator(); ++at) {
      expanded += body.substr(from, at->position() - from) + " " + arrays[(*at)[1]] + " ";
      from = at->position() + at->length();
    }
    expanded += body.substr(from);
    // Exclusion lists name options offered beside them anyway: "(-v --verbose)".
    expanded = std::regex_replace(expanded, std::regex(R"('\([^)]*\)')"), "");
    out[(*it)[1]] = NamedOptions(expanded);
  }
  return out;
}

// The commands of the main help's Subcommands section.
std::vector<std::string> HelpCommands(const std::string& help) {
  std::vector<std::string> commands;
  bool inCommands = false;
  for (const std::string& line : Lines(help)) {
    if (line.empty() || line[0] != ' ') inCommands = line == "Subcommands:";
    if (inCommands && line.size() > 2 && line[0] == ' ') {
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return commands;
}

TEST(CliPackaging, ManualAndCompletionsTakeEveryCommandWithExactlyItsOptions) {
  const std::string manual = SourceFile("packaging/man/vid-arer-cli.1");
  const std::string bash = SourceFile("packaging/completion/vid-arer-cli.bash");
  const std::string zsh = SourceFile("packaging/completion/_vid-arer-cli");
  ASSERT_FALSE(manual.empty() || bash.empty() || zsh.empty());

  const std::string main = RunCli({"--help"}).out;
  const std::vector<std::string> commands = HelpCommands(main);
  ASSERT_GE(commands.size(), 5u) << main;
  const std::map<std::string, OptionSet> bashOptions = BashOptions(bash);
  const std::map<std::string, OptionSet> zshOptions = ZshOptions(zsh);

  OptionSet all = HelpOptions(main);
  EXPECT_EQ(bashOptions.count("") ? bashOptions.at("") : OptionSet{}, LongNames(main));
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const std::string commandHelp = RunCli({command, "--help"}).out;
    const OptionSet options = HelpOptions(commandHelp);
    ASSERT_TRUE(options.count("--help")) << "no help of its own";
    all.insert(options.begin(), options.end());
    // The manual's synopsis shows what the program's own synopsis does.
    EXPECT_TRUE(Contains(main, "  vid-arer-cli " + command)) << "not in the program's synopsis";
    EXPECT_EQ(NamedOptions(ManualSynopsis(manual, command)), SynopsisNames(commandHelp))
        << "the manual page's synopsis of " << command << " differs from its help";
    EXPECT_TRUE(Contains(manual, ".B " + command + "\n")) << "the manual page does not describe it";
    // bash offers the long forms after the command, zsh every form.
    ASSERT_TRUE(bashOptions.count(command)) << "the bash completion has no options for it";
    EXPECT_EQ(bashOptions.at(command), LongNames(commandHelp));
    EXPECT_TRUE(Contains(bash, "\\n" + command) || Contains(bash, "$'" + command + "\\n"))
        << "the bash completion does not offer it";
    EXPECT_TRUE(Contains(zsh, command + "\\:\"")) << "the zsh completion does not offer it";
    ASSERT_TRUE(zshOptions.count(command)) << "the zsh completion has no options for it";
    EXPECT_EQ(zshOptions.at(command), options) << "the zsh completion's options differ";
  }
  // Every option is an item of the manual's OPTIONS section.
  const OptionSet items = ManualOptionItems(manual);
  for (const std::string& option : all) {
    EXPECT_TRUE(items.count(option)) << option << ": no item in the manual's OPTIONS";
  }
  // 'help COMMAND' takes every command, and its help says so.
  const std::string helpHelp = RunCli({"help", "--help"}).out;
  for (const std::string& command : commands) {
    EXPECT_TRUE(std::regex_search(helpHelp, std::regex("COMMAND .*\\b" + command + "\\b")))
        << "help --help does not name " << command << ":\n" << helpHelp;
    EXPECT_EQ(RunCli({"help", command}).out, RunCli({command, "--help"}).out) << command;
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
