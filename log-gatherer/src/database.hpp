// A consistent read-only copy of the server's SQLite database, with a raw copy as the fallback.
#pragma once

#include <filesystem>
#include <string>

#include "collect.hpp"
#include "paths.hpp"

namespace sweepkit {

std::string parseDbPath(const Paths& paths, const std::string& installDir);
common::Status snapshotDb(const std::string& dbPath, const std::filesystem::path& target);
Result collectDb(const Log& log, const std::string& dbPath, const std::filesystem::path& workDir);

}  // namespace sweepkit
