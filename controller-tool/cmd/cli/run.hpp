// One run of morvarest: banner, command line, library, output, exit status.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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

// The option naming a descriptor that holds "user\npassword" (the password runs to the end, less
// one closing line break): how a program that starts the tool hands over credentials, since every
// local account can read a process's command line.
inline constexpr std::string_view kCredentialsFdOption = "--credentials-fd";
inline constexpr size_t kMaxCredentialsBytes = 8192;
// Replaces "--credentials-fd N" (or "=N") in `args` (program name first) by the user name and
// password read from descriptor N, which is then closed. Without the option nothing changes.
common::Status TakeCredentialsFromDescriptor(std::vector<std::string>& args);

}  // namespace morvarest::cli
