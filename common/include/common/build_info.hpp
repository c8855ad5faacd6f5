// The build's identity, one source for every program's --version and the hub's "version".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common::build {

inline constexpr std::string_view kVersion = "20.1.0";

// Fixed when the build is configured; defined in the ostrel_build_info library, which only the
// programs link, so a new configure relinks them and nothing else.
std::string_view commit();
std::string_view date();

// "<program> 20.1.0 (commit 1a2b3c4, built 2026-01-01T00:00:00Z)" and a line feed.
std::string versionText(std::string_view program);

// A first argument "--version" or "-version" (the arguments after the program's name).
bool isVersionRequest(const std::vector<std::string>& args);
// A first argument "--help", "-help" or "-h".
bool isHelpRequest(const std::vector<std::string>& args);

}  // namespace common::build
