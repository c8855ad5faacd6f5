// Ostrel Server: "version" prints the build's identity, --help and --version answer without
// starting anything; otherwise the service runs.
#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <vector>

#include "app/server/startup.hpp"
#include "app/server/version.hpp"
#include "common/allocator.hpp"
#include "common/build_info.hpp"

namespace {

// Fixed text, not derived from the code that reads these settings, so a changed default or
// variable must be edited here too.
constexpr const char* kUsage = R"(Usage: ostrel-server [version | --version | --help]
Ostrel Server, the hub: serves its HTTPS API on https://localhost:63002 until SIGTERM or Ctrl-C.
ostrel-launch starts it with the rest of the services; it takes no options.

  version    print the product version, build date and commit, and exit
  --version  print the version line and exit
  --help     print this text and exit

It reads (environment first, then <install>/config/user.yaml, see user.yaml.example there):
  OSTREL_HOME     the install folder (default /opt/ostrel; ostrel-launch sets it)
  PROGRAMDATA     the data root is $PROGRAMDATA/OSTREL (default /var/lib/ostrel): logs in
                  <data root>/20_1_0/logs, bundles in <data root>/depot
  SERVER_ADDRESS  the listening address (default :63002)
  LOG_LEVEL       debug, info, warn or error (default info)
  DATABASE_PATH   the database (default <install>/data/ostrel.db)
)";

}  // namespace

int main(int argc, char** argv) {
  // Drops the program name: "ostrel-server version" leaves {"version"}. With argc 0 nothing is
  // skipped, since starting at argv + 1 would put the start past the end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Only the first argument is compared, so words after "version" are ignored.
  if (!args.empty() && args.front() == "version") {
    fmt::print("{} Version: {}\n", fm::kProductWord, fm::kVersion);
    fmt::print("Build Date: {}\n", common::build::date());
    fmt::print("Git Commit: {}\n", common::build::commit());
    return 0;
  }
  if (common::build::isVersionRequest(args)) {
    fmt::print("{}", common::build::versionText("ostrel-server"));
    return 0;
  }
  if (common::build::isHelpRequest(args)) {
    // Passed as an argument rather than as the format string, so braces added to the text would
    // print as they are.
    fmt::print("{}", kUsage);
    return 0;
  }
  // Reached only when the service is about to run; the short answers above return first.
  common::holdLittleFreedMemory();
  // Run gets no arguments, and its result becomes the exit status.
  return fm::server::Run();
}
