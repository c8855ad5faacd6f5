// Install-set files in a server's artifact folder, and the checks on file names that come from the
// solver's answer before they are joined to a folder.
#pragma once

#include <optional>
#include <string>

#include "app/server/workflows/fwupdate/types.hpp"

namespace fm::fwupdate {

// Writes the set as indented JSON (members in fixed order, LF at the end, mode 0600); the path.
common::Result<std::string> createInstallSetFile(const std::optional<InstallSet>& set,
                                                 const std::string& folder,
                                                 const std::string& fileName);
std::string encodeInstallSet(const InstallSet& set);

// A bare file name from outside: not empty, not absolute, no separator, no "." or "..".
common::Status checkBareFileName(const std::string& name);
// `folder`/`name` after checkBareFileName, and only when the result stays inside `folder`.
common::Result<std::string> joinInside(const std::string& folder, const std::string& name);

}  // namespace fm::fwupdate
