// trawlen's command line: options `ip`, `input` and `timeout`, each written with one or two dashes
// and as "-name value" or "-name=value", and the address file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace trawlen {

struct CommandLine {
  std::string ip;
  std::string input;
  std::int64_t timeout = 10;
};

enum class ParseOutcome {
  kRun,
  kHelp,   // -h or -help: print the usage text, exit 0
  kError,  // `message` says why: print it and the usage text, exit 2
};

struct ParsedCommandLine {
  ParseOutcome outcome = ParseOutcome::kRun;
  CommandLine options;
  std::string message;
};

// `args` excludes the program name. Parsing stops at the first argument that is not an option
// or after "--"; what follows is ignored.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" and one entry per option in alphabetical order.
std::string usageText(std::string_view program);

// Reads the address file: one address per line, lines trimmed, blank lines and lines starting
// with "#" skipped, duplicates and order kept. Errors carry the user-facing message.
common::Result<std::vector<std::string>> readAddressFile(const std::string& path);

// Whole integers the way the option parser reads them: sign, 0x/0o/0b or leading-0 prefixes,
// "_" between digits. Errors read "parse error" or "value out of range".
common::Result<std::int64_t> parseInteger(std::string_view text);

}  // namespace trawlen
