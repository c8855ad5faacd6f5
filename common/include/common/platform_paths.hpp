// Where the system lives on this host. Environment settings win over the built-in folders; an empty
// variable counts as unset.
#pragma once

#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace common {

// $OSTREL_HOME, else /opt/ostrel.
std::filesystem::path installRoot();

// $PROGRAMDATA/OSTREL, else /var/lib/ostrel.
std::filesystem::path dataRoot();

// $HOME, else the home folder of the user running the process.
Result<std::filesystem::path> homeFolder();

// $TMPDIR, else /tmp.
std::filesystem::path tempFolder();

// The folder holding the running executable, with links resolved.
Result<std::filesystem::path> executableFolder();

// The install tree this program was run from: $OSTREL_HOME, else the executable's own folder when
// it holds an install tree (bin/ostrel-launch); nullopt when it runs from neither.
std::optional<std::filesystem::path> runningInstall();

}  // namespace common
