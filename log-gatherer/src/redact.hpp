// Hides passwords, tokens, keys and command-line credentials in the copied product files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "collect.hpp"

namespace sweepkit {

// The ten rules in order, each replacing every match before the next one runs.
std::string redactText(std::string_view text);
// Rewrites the file when the rules change it; files holding a zero byte are left alone.
common::Result<bool> redactFile(const std::filesystem::path& path);
// Redacts "ostrel/logs", "ostrel/config" and "ostrel/service-logs" of the working folder.
Result redactWorkDir(const Log& log, const std::filesystem::path& workDir);

}  // namespace sweepkit
