// The check every file-system path sent by a caller passes before the solver opens anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace solver::validation {

// The lexically cleaned path, or an error when it is empty, relative, or holds ".." anywhere (also
// inside a name such as "a..b"). Messages quote the path as the caller sent it.
common::Result<std::string> ValidatePath(std::string_view path);

// Whether the absolute `path` lies in one of `folders` (or is one), both resolved as far as they
// exist, links included, so a link inside a folder cannot lead out of it. Relative folders never
// match.
bool InsideFolders(std::string_view path, const std::vector<std::string>& folders);

}  // namespace solver::validation
