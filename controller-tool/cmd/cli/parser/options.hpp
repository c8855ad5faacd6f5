// The options morvarest registers and its own tokeniser of the command line.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace morvarest::cli {

struct FlagDef {
  std::string Name;
  std::string Shorthand;
  std::string Type;  // "string", "bool", "stringslice"
  std::string Usage;
};

const std::vector<FlagDef>& hostFlags();
const std::vector<FlagDef>& argFlags();
// Both tables, host options first.
const std::vector<FlagDef>& allFlags();
bool isHostFlag(const std::string& name);

// A value given on the command line: a text, the boolean true, or a list of texts.
using FlagValue = std::variant<std::string, bool, std::vector<std::string>>;
using FlagMap = std::map<std::string, FlagValue>;

struct Tokenized {
  std::vector<std::string> positionals;
  FlagMap flags;  // registered options that were set, as collectFlags gives them
  bool helpRequested = false;
};

// Splits the arguments (program name excluded) into registered options and positionals. Unknown
// options are dropped with a following value that does not begin with "-".
common::Result<Tokenized> Tokenize(const std::vector<std::string>& args);

// Unknown long options with their values: "--name=value", "--name value" (the value then is no
// positional), else true.
FlagMap UnknownLongOptions(const std::vector<std::string>& args);

void PrintUsage(std::ostream& out);

}  // namespace morvarest::cli
