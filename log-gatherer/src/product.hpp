// The server's own evidence: configuration, CA certificate, logs, installer logs, package details.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "collect.hpp"
#include "paths.hpp"

namespace sweepkit {

struct ProductOptions {
  std::chrono::nanoseconds since{0};  // zero or less: no age limit
  std::string installDir;
  std::chrono::system_clock::time_point now;
};

// The four settings Sweepkit reads of user.yaml; empty when absent.
struct ProductSettings {
  std::string logsDir;
  std::string logsFile;
  std::string dbPath;
  std::string depotPath;
};

// A line scanner for simple indented "key: value" lines under three sections, not a YAML parser.
ProductSettings parseSettingsText(std::string_view text);
ProductSettings parseLoggingFields(const std::filesystem::path& path);

std::string productInstallRoot(const Paths& paths, const std::string& installDir);
std::vector<std::string> configSearchPaths(const Paths& paths, const std::string& installDir);
// The first candidate that exists (empty when none) and its settings.
std::string findConfig(const Log& log, const Paths& paths, const std::string& installDir,
                       ProductSettings& settings);

// Whether a file of this name passes the extension filter: none, or a text or data extension.
bool isCollectableExt(std::string_view name);

Result collectProduct(const Log& log, const Paths& paths, const ProductOptions& options,
                      const std::filesystem::path& workDir);
Result collectCaCert(const Log& log, const Paths& paths, const std::string& installDir,
                     const std::filesystem::path& workDir);

}  // namespace sweepkit
