#include "cmd/cli/parser/command_parse.hpp"

#include "cmd/cli/parser/command_help.hpp"
#include "cmd/cli/parser/normalize.hpp"
#include "cmd/cli/parser/options.hpp"

namespace morvarest::cli {

std::string CommandParse(const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& errors,
                         const std::optional<common::credentials::UserAndPassword>& exact) {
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
  if (exact) {
    parsed.Flags.erase("user");
    parsed.Flags["username"] = exact->user;
    parsed.Flags["password"] = exact->password;
  }
  CommandRequest request = Normalize(parsed, 1, out);
  if (exact) {
    for (RequestHost& host : request.hosts) {
      if (host.auth && host.auth->basic()) {
        host.auth->Data = model::BasicAuth{exact->user, exact->password, true};
      }
    }
  }
  return MarshalRequest(request);
}

}  // namespace morvarest::cli
