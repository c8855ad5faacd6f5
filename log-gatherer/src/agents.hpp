// Logs of the on-host update agent (Keld) and the host management service (Kivra).
#pragma once

#include <filesystem>
#include <string_view>

#include "collect.hpp"
#include "paths.hpp"

namespace sweepkit {

// Whether a file name matches one of the agent's patterns ("*" is any run, case-sensitive).
bool matchesKeldPattern(std::string_view name);
Result collectKeld(const Log& log, const Paths& paths, const std::filesystem::path& workDir);
Result collectKivra(const Log& log, const Paths& paths, const std::filesystem::path& workDir);

}  // namespace sweepkit
