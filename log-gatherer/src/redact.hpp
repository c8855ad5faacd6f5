// Hides passwords, tokens, keys and command-line credentials in the copied product files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "collect.hpp"

namespace sweepkit {

// The rules in order, each replacing every match before the next one runs.
std::string redactText(std::string_view text);
// Rewrites the file when the rules change it. Text in a 16-bit encoding is redacted in its own
// encoding; other content holding zero bytes fails, so that the file is listed as not redacted.
common::Result<bool> redactFile(const std::filesystem::path& path);
// The database snapshot is copied as it is: rewriting it would corrupt it.
inline constexpr const char* kDatabaseFolder = "ostrel/database";
// Redacts every text file of the working folder except those under kDatabaseFolder.
Result redactWorkDir(const Log& log, const std::filesystem::path& workDir);

}  // namespace sweepkit
