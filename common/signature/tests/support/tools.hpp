// Runs the signing tools the tests use (gpg, rpmsign, osslsigncode, openssl) and writes archives.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/vectors.hpp"

namespace signature::testing {

// Runs argv[0] (looked up in PATH) with extra environment entries "NAME=value"; its output goes to
// `log`. Returns the exit status, or -1 when it could not start.
int runTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::filesystem::path& log);

// A tar archive of regular files.
void writeTar(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, Bytes>>& files);

}  // namespace signature::testing
