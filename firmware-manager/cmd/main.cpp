// Ostrel Server: "version" prints the build's identity; otherwise the service starts.
#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "app/server/config/config.hpp"
#include "app/server/localization/localization.hpp"
#include "app/server/logger/logger.hpp"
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
  fmt::print("{} Server {}\n", fm::kProductWord, fm::kVersion);
  auto config = fm::config::Load();
  if (!config) {
    fmt::print("Failed to load configuration: {}\n", config.error().text());
    return 1;
  }
  if (auto started = fm::logger::Init(config->Logging); !started) {
    fmt::print(stderr, "Failed to initialize logger: {}\n", started.error().text());
    return 1;
  }
  auto catalogues = fm::localization::Load(config->Localization.StrictMissingKeys);
  if (!catalogues) {
    fm::logger::Error("Failed to load localization catalog: {}", catalogues.error().text());
    return 1;
  }
  fm::logger::Info("configuration loaded; the service frame is not part of this build yet");
  fm::logger::Shutdown();
  return 0;
}
