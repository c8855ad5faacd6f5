#include "cmd/cli/parser/command_parse.hpp"

#include "cmd/cli/parser/command_help.hpp"
#include "cmd/cli/parser/normalize.hpp"
#include "cmd/cli/parser/options.hpp"

namespace morvarest::cli {

std::string CommandParse(const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& errors) {
  auto tokenized = Tokenize(args);
  if (!tokenized.ok()) {
    errors << "Error: " << tokenized.error().text() << "\n";
    return {};
  }
  if (tokenized->helpRequested || tokenized->positionals.empty()) {
    PrintUsage(out);
    return {};
  }
  if (tokenized->positionals.front() == "help") {
    if (tokenized->positionals.size() == 1) {
      PrintCommandList(out);
    } else {
      PrintCommandUsage(tokenized->positionals[1], out, errors);
    }
    return {};
  }
  ParsedCommand parsed;
  parsed.Command = tokenized->positionals.front();
  parsed.CmdOptions.assign(tokenized->positionals.begin() + 1, tokenized->positionals.end());
  parsed.Flags = tokenized->flags;
  for (auto& [name, value] : UnknownLongOptions(args)) parsed.Flags.emplace(name, value);
  CommandRequest request = Normalize(parsed, 1, out);
  return MarshalRequest(request);
}

}  // namespace morvarest::cli
