// Ostrel Server: "version" prints the build's identity; otherwise the service runs.
#include <fmt/format.h>

#include <cstring>

#include "app/server/startup.hpp"
#include "app/server/version.hpp"

#ifndef OSTREL_BUILD_DATE
#define OSTREL_BUILD_DATE "unknown"
#endif
#ifndef OSTREL_GIT_COMMIT
#define OSTREL_GIT_COMMIT "unknown"
#endif

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "version") == 0) {
    fmt::print("{} Version: {}\n", fm::kProductWord, fm::kVersion);
    fmt::print("Build Date: {}\n", OSTREL_BUILD_DATE);
    fmt::print("Git Commit: {}\n", OSTREL_GIT_COMMIT);
    return 0;
  }
  return fm::server::Run();
}
