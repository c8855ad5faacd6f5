// The local server: the machine Ostrel Server runs on, whose controller is reached in-band through
// the controller tool. Start-up onboards it without credentials where the controller allows, else
// leaves a stub record asking for credentials; the onboarding job onboards it again with them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/server/database/db.hpp"
#include "app/server/database/discovered_morva_repository.hpp"
#include "app/server/database/inventory_repository.hpp"
#include "app/server/database/record.hpp"
#include "app/server/database/server_repository.hpp"
#include "app/server/morvaadapter/factory.hpp"
#include "app/server/morvaadapter/inventory.hpp"
#include "common/context.hpp"
#include "common/error.hpp"

namespace fm::localhost {

using ActivityParams = std::optional<std::map<std::string, std::string>>;
// Records a user-visible activity about the local server (key and its parameters).
using RecordActivityFunc = std::function<void(const common::Context&, const std::string& key,
                                              const ActivityParams& params)>;
using LogPtr = std::shared_ptr<morvaadapter::models::Logger>;

// The outside steps onboarding goes through; tests replace them as a whole.
struct Steps {
  std::function<common::Result<morvaadapter::LocalhostMORVAInfo>(const common::Context&, LogPtr)>
      detectMorva;
  std::function<common::Result<morvaadapter::LocalhostDiscoveryInfo>(
      const common::Context&, bool appToken, const std::string& username,
      const std::string& password, LogPtr)>
      discoveryInfo;
  std::function<common::Result<morvaadapter::Onboarded>(
      const common::Context&, const std::string& morvaType, const std::string& externalManager,
      const std::string& username, bool appToken, const std::string& password, LogPtr)>
      onboardLocalhost;
  // Installs the channel driver; true when the channel can be used now. Empty: no installation.
  std::function<bool(const common::Context&, LogPtr, const RecordActivityFunc&)> drellConfigure;
  // The run's own adapter log; empty: NewAdapterLogger("localhost").
  std::function<LogPtr()> newLog;
};

// The real steps over the controller tool, with the driver installation of drell_install.hpp.
Steps DefaultSteps(const morvaadapter::Environment& env);

struct LocalhostDeps {
  database::ServerRepository* Servers = nullptr;
  database::DiscoveredMORVARepository* DiscoveredMORVAs = nullptr;
  database::FirmwareInventoryRepository* FirmwareInventory = nullptr;
  database::SoftwareInventoryRepository* SoftwareInventory = nullptr;
  RecordActivityFunc RecordActivity;                                                 // may be empty
  std::function<common::Result<std::string>(const std::string&)> EncryptCredential;  // may be empty
  // (user name, password); may be empty.
  std::function<common::Result<std::pair<std::string, std::string>>()> GetCredentials;
  // The handle the repositories are over: with it a server's inventory is replaced in one
  // transaction. May be null (then delete and create run one by one).
  database::DB* Store = nullptr;
  Steps steps;
};

inline const common::Error ErrOnboardSkipped =
    common::Error::sentinel("localhost: onboard skipped");
inline const common::Error ErrInvalidServerID =
    common::Error::sentinel("localhost: invalid server ID components");

struct SkippedError {
  std::string ExternalManager;
};
struct ServerIDValidationError {
  std::string Reason;
  std::string ProductID;
  std::string SerialNumber;
};
// Errors of those kinds: is(ErrOnboardSkipped) / is(ErrInvalidServerID), payload through as<>().
common::Error makeSkippedError(const std::string& manager);
common::Error makeServerIDValidationError(ServerIDValidationError detail);

// The catalogue code of a server-ID reason ("SERVER_ID_COMPONENTS_EMPTY" for an unknown one).
std::string serverIDReasonCode(const std::string& reason);

common::Status AddLocalhost(const common::Context& ctx, const LocalhostDeps& deps);
common::Status AddLocalhostWithCredentials(const common::Context& ctx, const std::string& username,
                                           const std::string& password, const LocalhostDeps& deps);

using JobStateFunc =
    std::function<common::Status(const common::Context&, const std::string& jobID,
                                 const std::string& state, const std::string& message)>;
using OpenCredentialFunc = std::function<common::Result<std::string>(const std::string&)>;
common::Status ExecuteOnboardJob(const common::Context& ctx, const std::string& jobID,
                                 const JobStateFunc& setState,
                                 const OpenCredentialFunc& openCredential,
                                 const LocalhostDeps& deps);

common::Result<morvaadapter::LocalhostMORVAInfo> DetectMORVA(const common::Context& ctx,
                                                             const LocalhostDeps& deps, LogPtr log);

// Pure pieces, exposed for their tests.
std::optional<std::string> validateServerIDComponents(const std::string& productID,
                                                      const std::string& serialNumber);
common::Result<std::string> sanitizeAndValidateServerID(morvaadapter::ServerInfo& info);
database::Server buildServerRecord(const std::string& serverID,
                                   const morvaadapter::LocalhostMORVAInfo& morva,
                                   const morvaadapter::ServerInfo& info,
                                   const std::string& timestamp);
database::Changes serverToUpdateMap(const database::Server& server);
// The columns every onboarding takes from the controller's identity as read; empty ones are NULL.
void fillServerIdentity(database::Server& server, const morvaadapter::ServerInfo& info);
// One inventory row of the server from an item as read; empty texts are NULL.
template <class Row, class Item> Row inventoryRow(const std::string& serverID, const Item& item) {
  Row row;
  row.ServerID = serverID;
  row.Name = database::nullIfEmpty(item.Name);
  row.Version = database::nullIfEmpty(item.Version);
  row.DeviceContext = database::nullIfEmpty(item.DeviceContext);
  return row;
}

}  // namespace fm::localhost
