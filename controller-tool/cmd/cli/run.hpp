// One run of morvarest: banner, command line, library, output, exit status.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli/credentials_fd.hpp"
#include "redfishlib/redfish_lib.hpp"

namespace morvarest::cli {

inline constexpr const char* kToolVersion = "9.0.0.0";

struct RunIO {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  // Width of the console on `out`; 0 or less when unknown.
  std::function<int()> consoleWidth;
  // Builds the library once the command line has parsed (tests inject doubles here).
  std::function<std::unique_ptr<RedfishLib>()> makeLibrary;
};

struct CommandInfo {
  std::vector<std::string> names;
  bool verbose = false;
};

// `args` holds the program name first. Returns the process exit status.
int run(std::vector<std::string> args, RunIO io);

// Prints the banner, or removes "--nologo" from `args` when the banner is suppressed.
void printLogoBanner(std::vector<std::string>& args, RunIO& io);
CommandInfo extractCommandInfo(const rapidjson::Value& request);
// The status the operating system gets: codes 1..255 as they are, any other non-zero code 255.
int ProcessExitStatus(int code);

}  // namespace morvarest::cli
