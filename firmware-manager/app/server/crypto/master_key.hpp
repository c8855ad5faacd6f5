// The installation's master key, kept sealed in a root-only file: a machine-wide store first, the
// running account's own store second. The seal is derived from a random host secret made once in a
// root-only file. A missing key is made once; a key that exists but cannot be read or opened, or a
// host secret that cannot be read, stops start-up and is never overwritten.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace fm::crypto {

struct MasterKeyStoreOptions {
  // Machine-wide store (folder 0700, file 0600).
  std::filesystem::path systemFolder = "/etc/ostrel/keys";
  // The account's store; empty means $XDG_CONFIG_HOME/ostrel, else ~/.config/ostrel.
  std::filesystem::path userFolder;
  // The host secret the sealing key is derived from (0600, made atomically at first start).
  std::filesystem::path hostSecretFile;
  // What earlier releases sealed with; read only to reseal an existing key under the host secret.
  std::filesystem::path legacyHostSecretFile = "/etc/machine-id";

  // Host secret at $OSTREL_HOST_KEY, else host.key in the data root.
  static MasterKeyStoreOptions defaults();
};

inline constexpr std::string_view kMasterKeyFile = "master_key";
inline constexpr std::string_view kHostSecretFile = "host.key";
// Associated data of every sealed blob; changing it makes existing blobs unreadable.
inline constexpr std::string_view kSealEntropy = "ostrel-seal-v1";

// The 64 lower-case hexadecimal characters of the master key (the derivations' key material).
common::Result<std::string> LoadOrCreateMasterKey(const MasterKeyStoreOptions& options);

// One store: its text, or an error carrying kMasterKeyNotFound when it holds none.
inline const common::Error kMasterKeyNotFound = common::Error::sentinel("master key not found");
common::Result<std::string> loadMasterKeyFrom(const std::filesystem::path& folder,
                                              const std::string& hostSecret);
common::Status storeMasterKeyIn(const std::filesystem::path& folder, const std::string& hostSecret,
                                const std::string& key);

}  // namespace fm::crypto
