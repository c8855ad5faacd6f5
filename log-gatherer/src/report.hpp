// The files and console text that close a run: errors file, README, manifest, banner, summary.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace sweepkit {

// The word written wherever the host's operating system is named.
constexpr const char* kOsName = "linux";

struct ManifestOptions {
  bool includeDb = false;
  bool noOsCmds = false;
  std::string since;
};
OSTREL_JSON_FIELDS(ManifestOptions, field("include_db", &ManifestOptions::includeDb),
                   field("no_os_cmds", &ManifestOptions::noOsCmds),
                   field("since", &ManifestOptions::since))

struct Manifest {
  std::string toolVersion = "0.1.0";
  std::string hostname;
  std::string os = kOsName;
  std::string timestamp;
  ManifestOptions options;
  std::vector<std::string> collected;
  std::vector<std::string> errors;
};
OSTREL_JSON_FIELDS(Manifest, field("tool_version", &Manifest::toolVersion),
                   field("hostname", &Manifest::hostname), field("os", &Manifest::os),
                   field("timestamp", &Manifest::timestamp), field("options", &Manifest::options),
                   field("collected", &Manifest::collected), field("errors", &Manifest::errors))

std::string manifestJson(const Manifest& manifest);
common::Status writeManifest(const std::filesystem::path& workDir, const Manifest& manifest);
// Writes "errors/collection_errors.txt" when there is an error; tells whether it did.
common::Result<bool> writeErrorsFile(const std::filesystem::path& workDir,
                                     const std::vector<std::string>& errors);
common::Status writeReadme(const std::filesystem::path& workDir, const Manifest& manifest);

// Three lines: a box 52 columns wide with the title ten columns in.
std::string banner(std::string_view title);
std::string summary(const std::string& zipPath, const Manifest& manifest, double seconds);

}  // namespace sweepkit
