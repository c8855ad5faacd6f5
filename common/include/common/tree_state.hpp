// The state an install tree was first started with: ostrel-launch writes <tree>/data/state at that
// start and refuses a later start with another, as the tree's database is sealed with that state's
// master key. The client tools read it to find the running installation's data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace common {

struct TreeState {
  std::filesystem::path stateFolder;  // the launcher's --state folder; empty for the system's state
  std::filesystem::path dataRoot;     // what PROGRAMDATA/OSTREL names for the services
  std::filesystem::path keyFolder;    // the master key store

  // "--state <folder> (data root ..., key folder ...)" or "the system's state (...)".
  std::string describe() const;
};

std::filesystem::path treeStateFile(const std::filesystem::path& installRoot);

// The file's "key=value" lines ("#" starts a comment); a file without a data root is damaged.
Result<TreeState> parseTreeState(std::string_view text);

// Nothing when the tree has not been started yet (no file).
Result<std::optional<TreeState>> readTreeState(const std::filesystem::path& installRoot);

}  // namespace common
