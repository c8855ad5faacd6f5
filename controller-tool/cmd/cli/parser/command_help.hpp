// `morvarest help`: the registered commands, one line each, and one command's usage.
#pragma once

#include <ostream>
#include <string>

namespace morvarest::cli {

// "Available Commands:" with one line per command word (the first line of its help), then how
// to read one command's usage.
void PrintCommandList(std::ostream& out);
// `morvarest help <word>`: its usage and help text. For a word no command answers to, the
// registry's "not found" line goes to `errors` and the list to `out`.
void PrintCommandUsage(const std::string& word, std::ostream& out, std::ostream& errors);

}  // namespace morvarest::cli
