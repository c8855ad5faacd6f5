// Remembers the Redfish type an operator last selected, between runs, in small JSON files: one per
// controller under the home folder, or one per cache folder when --cache-dir is given.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace morvarest::commandstate {

// Returned by reading when the state file does not exist; test with is().
extern const common::Error ErrNotFound;

struct State {
  std::string selectedType;  // left out of the file when empty
};

// File store by host URL (host mode) or by cache folder identifier (cache-dir mode).
class FileStore {
 public:
  // An empty home means the user's home folder, resolved on each use.
  explicit FileStore(std::filesystem::path home = {}) : home_(std::move(home)) {}

  common::Result<std::string> Load(std::string_view hostURL) const;
  common::Status Save(std::string_view hostURL, std::string_view selectedType) const;
  common::Status Delete(std::string_view hostURL) const;
  bool Exists(std::string_view hostURL) const;

  common::Result<std::string> LoadByIdentifier(std::string_view cacheDir) const;
  common::Status SaveByIdentifier(std::string_view cacheDir, std::string_view selectedType) const;
  common::Status DeleteByIdentifier(std::string_view cacheDir) const;
  bool ExistsByIdentifier(std::string_view cacheDir) const;

  // Host mode only: removes other controllers' "*.json" files from the state folder.
  common::Status PruneOthers(std::string_view hostURL) const;

 private:
  common::Result<std::filesystem::path> stateFolder() const;
  common::Result<std::filesystem::path> hostFile(std::string_view hostURL) const;

  std::filesystem::path home_;
};

// Mode dispatch: a cache-dir that is not blank after trimming selects cache-dir mode.
common::Result<std::string> LoadState(const FileStore& store, std::string_view hostURL,
                                      std::string_view cacheDir);
common::Status SaveState(const FileStore& store, std::string_view hostURL,
                         std::string_view cacheDir, std::string_view selectedType);
common::Status DeleteState(const FileStore& store, std::string_view hostURL,
                           std::string_view cacheDir);
bool StateExists(const FileStore& store, std::string_view hostURL, std::string_view cacheDir);
common::Status PruneOtherStateFiles(const FileStore& store, std::string_view hostURL,
                                    std::string_view cacheDir);

// The process-wide store over the user's home folder.
const FileStore& DefaultFileStore();

}  // namespace morvarest::commandstate
