// The check every file-system path sent by a caller passes before the solver opens anything.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace solver::validation {

// The lexically cleaned path, or an error when it is empty, relative, or holds ".." anywhere (also
// inside a name such as "a..b"). Messages quote the path as the caller sent it.
common::Result<std::string> ValidatePath(std::string_view path);

}  // namespace solver::validation
