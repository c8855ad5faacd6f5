// Host diagnostics: a fixed list of commands whose output is saved in four sections, and the
// environment with secret-looking values hidden.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "collect.hpp"

namespace sweepkit {

struct DiagCommand {
  std::string section;  // "info", "networking", "storage" or "services"
  std::string file;
  // The program and its arguments; empty for the sanitized environment.
  std::vector<std::string> argv;
};

// The list run on this host, in order.
const std::vector<DiagCommand>& defaultDiagnostics();

struct OsDiagOptions {
  std::function<void(const std::string&)> progress;  // the run's sub-status printer
  std::vector<DiagCommand> commands = defaultDiagnostics();
  std::vector<std::string> environment;  // "NAME=value" entries in the system's order
  std::string searchPath;                // the executable search path (PATH)
  std::chrono::milliseconds timeout{std::chrono::minutes(2)};
};

std::string sanitizeEnvironment(const std::vector<std::string>& environment);
Result osDiag(const Log& log, const OsDiagOptions& options, const std::filesystem::path& workDir);

}  // namespace sweepkit
