// Depth-first walk of a folder tree in lexical order of entry names; links are not followed.
#pragma once

#include <filesystem>
#include <functional>

#include "common/error.hpp"

namespace solver::pkgdetails {

// Visits every entry that is not a folder below `root`; `visit` returns false to stop the walk.
// A folder that cannot be read ends the walk with its error.
common::Status
WalkTree(const std::filesystem::path& root,
         const std::function<bool(const std::filesystem::path& path, bool regularFile)>& visit);

}  // namespace solver::pkgdetails
