#include "cmd/cli/parser/command_help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "redfishlib/internal/commands/register_all.hpp"

namespace morvarest::cli {
namespace {

constexpr std::string_view kHelpWord = "help";
constexpr std::string_view kHelpLine = "List the commands, or show one command's usage";

std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace

void PrintCommandList(std::ostream& out) {
  const commands::Registry registry = commands::BuiltinCommands();
  std::vector<std::string> words = registry.Words();
  words.emplace_back(kHelpWord);
  std::sort(words.begin(), words.end());
  out << "Available Commands:\n";
  for (const std::string& word : words) {
    std::string line(kHelpLine);
    if (word != kHelpWord) line = firstLine((*registry.Lookup(word))->Help());
    out << fmt::format("  {:<24}{}", word, line) << "\n";
  }
  out << "\nUse \"morvarest help <command>\" for more information about a command.\n";
}

void PrintCommandUsage(const std::string& word, std::ostream& out, std::ostream& errors) {
  if (word == kHelpWord) {
    out << kHelpLine << "\n\nUsage:\n  morvarest help [command]\n";
    return;
  }
  const commands::Registry registry = commands::BuiltinCommands();
  auto command = registry.Lookup(word);
  if (!command.ok()) {
    errors << "Error: " << command.error().text() << "\n";
    PrintCommandList(out);
    return;
  }
  const std::string help = (*command)->Help();
  out << "Usage:\n  morvarest " << word << " [arguments] [flags]\n";
  if (!help.empty()) out << "\n" << help << (help.ends_with('\n') ? "" : "\n");
  out << "\nUse \"morvarest --help\" for the flags every command takes.\n";
}

}  // namespace morvarest::cli
