// The command line: eight options with one or two leading dashes, values after "=" or as the next
// argument, flags turned off with "=false"; parsing stops at the first argument that is no option.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace sweepkit {

struct Config {
  std::string outputDir;
  std::string installDir;
  std::string stateDir;  // an ostrel-launch --state folder
  bool version = false;
  std::string since = "360h";
  bool includeDb = true;
  bool noOsCommands = false;
  bool verbose = false;
};

struct CommandLine {
  Config config;
  // Set when the program ends right away: 0 after the usage was asked for, 2 after a bad option.
  std::optional<int> exitStatus;
  // What to print on standard error before ending (the parser's message and the usage).
  std::string message;
};

CommandLine parseCommandLine(const std::vector<std::string>& args);
std::string usage();

// A signed sequence of decimal numbers with optional fractions and units ns, us, µs, ms, s, m, h
// ("1h30m"). Empty counts as zero.
common::Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

}  // namespace sweepkit
