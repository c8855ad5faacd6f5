// The start-up key sequence: master key -> key-encryption and token-signing keys -> data key,
// stored wrapped in the store's app table under the program's version text.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/server/crypto/crypto.hpp"
#include "app/server/database/db.hpp"

namespace fm::crypto {

// The wrapped data keys of the app table.
class DataKeyRows {
 public:
  virtual ~DataKeyRows() = default;
  // The row of `version`; an error that is(database::kErrNoRows) when there is none.
  virtual Result<std::string> GetDEK(const std::string& version) = 0;
  virtual Status StoreDEK(const std::string& version, const std::string& wrapped) = 0;
  // The row of the highest version text, if any.
  virtual Result<std::optional<std::pair<std::string, std::string>>> Newest() = 0;
};

// The rows through the store's key repository (and one read of the whole table for Newest).
std::unique_ptr<DataKeyRows> NewStoreDataKeyRows(database::DBTX& db);

struct ServerKeys {
  std::string masterKey;  // key material of the derivations
  Bytes tokenKey;         // HS384 signing key
  Bytes dek;              // seals stored controller credentials
};

// Step by step as start-up runs it; each failure carries the start-up message ("Failed to ...").
// When the version has no row but an older version has one, that data key is reused and stored
// under the new version too, so credentials sealed before an upgrade stay readable.
Result<ServerKeys> SetUpKeys(std::string masterKey, DataKeyRows& rows, const std::string& version);

// Orders version texts numerically part by part ("20.10.0" after "20.9.1").
bool versionLess(std::string_view a, std::string_view b);

}  // namespace fm::crypto
