#include "app/server/localhost/onboard.hpp"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "app/server/database/handle.hpp"
#include "app/server/database/record.hpp"
#include "app/server/localhost/drell_install.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/morvaadapter/adapter_logger.hpp"
#include "common/text.hpp"

namespace fm::localhost {

using database::nullIfEmpty;

namespace {

using common::Error;
using common::Status;
using morvaadapter::LocalhostMORVAInfo;
using morvaadapter::ServerInfo;

constexpr std::string_view kLocalhost = "localhost";

// Start-up onboarding and the onboarding job must not interleave their record and inventory writes.
std::mutex& onboardMutex() {
  static std::mutex mutex;
  return mutex;
}

// Closes the run's adapter log on every way out.
class RunLog {
 public:
  explicit RunLog(const Steps& steps)
      : log_(steps.newLog ? steps.newLog()
                          : LogPtr(morvaadapter::NewAdapterLogger(std::string(kLocalhost)))) {}
  ~RunLog() {
    if (auto* adapterLog = dynamic_cast<morvaadapter::AdapterLogger*>(log_.get()))
      (void)adapterLog->Close();
  }
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  const LogPtr& get() const { return log_; }

 private:
  LogPtr log_;
};

void record(const common::Context& ctx, const LocalhostDeps& deps, const std::string& key,
            const ActivityParams& params = std::nullopt) {
  if (deps.RecordActivity) deps.RecordActivity(ctx, key, params);
}

bool hasExternalManager(const std::string& manager) {
  return !manager.empty() && manager != "None";
}

bool isHighSecurityState(const std::string& state) {
  const std::string lower = common::text::asciiLower(state);
  return lower == "highsecurity" || lower == "fips" || lower == "cnsa" || lower == "suiteb";
}

// ASCII letters, digits and "-" only; any other character (a multi-byte one included) fails.
bool validIDComponent(const std::string& text) {
  for (unsigned char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string sanitizeComponent(std::string_view text) {
  std::string out(common::text::trimSpace(text));
  std::erase(out, '+');
  return out;
}

std::string resolveHostname(const ServerInfo& info) {
  if (!info.HostHostname.empty()) return info.HostHostname;
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Found record of step one, or none when the store has no local server.
struct Lookup {
  std::optional<database::Server> found;
};
common::Result<Lookup> findLocal(const common::Context& ctx, const LocalhostDeps& deps) {
  auto found = deps.Servers->FindByMorvaIP(ctx.stopToken(), std::string(kLocalhost));
  if (found) return Lookup{*std::move(found)};
  if (found.error().is(database::kErrNoRows)) return Lookup{};
  return std::move(found).error();
}

Status writeStubRecord(const common::Context& ctx, const LocalhostDeps& deps,
                       const std::optional<database::Server>& found, const std::string& status,
                       const std::string& securityState) {
  const std::string now = database::nowRfc3339();
  if (found) {
    return deps.Servers->Update(ctx.stopToken(), found->ID,
                                {{"name", std::string(kLocalhost)},
                                 {"last_fw_status", status},
                                 {"security_state", securityState},
                                 {"credentials_required", int64_t{1}},
                                 {"updated_at", now}});
  }
  database::Server stub;
  stub.ID = std::string(kLocalhost);
  stub.MorvaIP = std::string(kLocalhost);
  stub.Name = std::string(kLocalhost);
  stub.Type = "brantis/server";
  stub.ResourceURI = "/brantis/v1/servers/localhost";
  stub.LastFwStatus = status;
  stub.SecurityState = nullIfEmpty(securityState);
  stub.CredentialsRequired = 1;
  stub.CreatedAt = now;
  stub.UpdatedAt = now;
  if (Status created = deps.Servers->Create(ctx.stopToken(), stub); !created) {
    return Error::wrap("localhost: failed to create stub record", std::move(created).error());
  }
  return {};
}

Status upsertServer(const common::Context& ctx, const LocalhostDeps& deps,
                    const database::Server& server, const std::optional<database::Server>& found) {
  if (found && found->ID == server.ID) {
    if (Status updated =
            deps.Servers->Update(ctx.stopToken(), server.ID, serverToUpdateMap(server));
        !updated) {
      return Error::wrap("localhost: failed to update server record", std::move(updated).error());
    }
    return {};
  }
  if (found) {
    if (Status removed = deps.Servers->Delete(ctx.stopToken(), found->ID); !removed) {
      return Error::wrap("localhost: failed to remove stub record", std::move(removed).error());
    }
  }
  if (Status created = deps.Servers->Create(ctx.stopToken(), server); !created) {
    return Error::wrap("localhost: failed to create server record", std::move(created).error());
  }
  return {};
}

template <class Item, class Source>
void createRows(const common::Context& ctx, database::InventoryRepository<Item>& repo,
                const std::string& serverID, const std::vector<Source>& items,
                std::string_view kind) {
  for (const Source& source : items) {
    if (Status created = repo.Create(ctx.stopToken(), inventoryRow<Item>(serverID, source));
        !created) {
      logger::Info("localhost: failed to persist {} item {}: {}", kind,
                   common::text::quote(source.Name), created.error().text());
    }
  }
}

// Replaces the server's rows: a re-onboarding never leaves the old rows beside the new ones, and
// with the handle at hand the swap is one transaction.
void persistInventory(const common::Context& ctx, const LocalhostDeps& deps,
                      const std::string& serverID, const morvaadapter::Onboarded& onboarded) {
  auto replace = [&](database::FirmwareInventoryRepository* firmware,
                     database::SoftwareInventoryRepository* software) -> Status {
    if (firmware != nullptr) {
      if (Status removed = firmware->DeleteByServerID(ctx.stopToken(), serverID); !removed)
        return removed;
    }
    if (software != nullptr) {
      if (Status removed = software->DeleteByServerID(ctx.stopToken(), serverID); !removed)
        return removed;
    }
    if (firmware != nullptr) createRows(ctx, *firmware, serverID, onboarded.firmware, "firmware");
    if (software != nullptr) createRows(ctx, *software, serverID, onboarded.software, "software");
    return {};
  };
  Status done;
  if (deps.Store != nullptr) {
    done = database::WithTransaction(*deps.Store, ctx.stopToken(), [&](database::Tx& tx) -> Status {
      auto firmware = deps.FirmwareInventory ? deps.FirmwareInventory->WithTx(tx) : nullptr;
      auto software = deps.SoftwareInventory ? deps.SoftwareInventory->WithTx(tx) : nullptr;
      return replace(firmware.get(), software.get());
    });
  } else {
    done = replace(deps.FirmwareInventory, deps.SoftwareInventory);
  }
  if (!done)
    logger::Info("localhost: failed to replace inventory of {}: {}", serverID, done.error().text());
}

void upsertDiscoveredMORVA(const common::Context& ctx, const LocalhostDeps& deps,
                           const LocalhostMORVAInfo& morva, const std::string& hostname,
                           const std::string& timestamp) {
  if (deps.DiscoveredMORVAs == nullptr) return;
  database::DiscoveredMORVA row;
  row.IPAddress = std::string(kLocalhost);
  row.MORVAType = nullIfEmpty(morva.MORVAType);
  row.HostName = nullIfEmpty(hostname);
  row.DiscoveryType = "auto";
  row.Generation = 0;
  row.CreatedAt = timestamp;
  row.UpdatedAt = timestamp;
  (void)deps.DiscoveredMORVAs->Upsert(ctx.stopToken(), row);
}

void recordServerIDFailure(const common::Context& ctx, const LocalhostDeps& deps,
                           const Error& error) {
  if (!deps.RecordActivity) return;
  const auto* detail = error.as<ServerIDValidationError>();
  if (detail == nullptr) return;
  std::map<std::string, std::string> params{{"reason", serverIDReasonCode(detail->Reason)}};
  if (detail->Reason == "serial_invalid") params["serialNumber"] = detail->SerialNumber;
  if (detail->Reason == "product_invalid") params["productId"] = detail->ProductID;
  deps.RecordActivity(ctx, "server.add.failed", params);
}

void skipExternallyManaged(const common::Context& ctx, const LocalhostDeps& deps,
                           const std::string& manager) {
  logger::Info("localhost: server is managed by external manager: {} \xE2\x80\x94 skipping onboard",
               manager);
  record(ctx, deps, "localhost.add.external_manager",
         std::map<std::string, std::string>{{"manager", manager}});
}

// Steps 4 to 11 of the start-up onboarding, after a successful detection.
Status onboardDetected(const common::Context& ctx, const LocalhostDeps& deps,
                       const std::optional<database::Server>& found,
                       const LocalhostMORVAInfo& morva, const LogPtr& log) {
  // Without credentials the server is kept as a stub that asks for them.
  auto credentialsRequired = [&](const std::string& activityKey) -> Status {
    if (Status stub =
            writeStubRecord(ctx, deps, found, "credentials_required", morva.SecurityState);
        !stub) {
      return stub;
    }
    record(ctx, deps, activityKey);
    return {};
  };
  if (isHighSecurityState(morva.SecurityState)) {
    logger::Info("localhost: Morva in {} mode, credentials required for in-band access",
                 morva.SecurityState);
    return credentialsRequired("localhost.add.credentials_required");
  }
  auto discovery = deps.steps.discoveryInfo(ctx, morva.MORVASupportsAppToken, "", "", log);
  if (!discovery) {
    if (discovery.error().is(morvaadapter::ErrMorvaHighSecurity)) {
      logger::Info("localhost: Morva 7 app account not found  credentials required to create it");
      return credentialsRequired("localhost.add.app_account_required");
    }
    logger::Info("localhost: in-band connect unavailable ({}) \xE2\x80\x94 creating stub record",
                 discovery.error().text());
    return writeStubRecord(ctx, deps, found, "unsupported", "");
  }
  if (hasExternalManager(discovery->ExternalManager)) {
    skipExternallyManaged(ctx, deps, discovery->ExternalManager);
    return {};
  }
  auto onboarded = deps.steps.onboardLocalhost(ctx, morva.MORVAType, discovery->ExternalManager, "",
                                               morva.MORVASupportsAppToken, "", log);
  if (!onboarded) {
    logger::Info("localhost: onboard failed: {}", onboarded.error().text());
    return writeStubRecord(ctx, deps, found, "onboard_failed", "");
  }
  auto serverID = sanitizeAndValidateServerID(onboarded->info);
  if (!serverID) {
    logger::Info("localhost: invalid server ID components: {}", serverID.error().text());
    recordServerIDFailure(ctx, deps, serverID.error());
    return std::move(serverID).error();
  }
  const std::string hostname = resolveHostname(onboarded->info);
  const std::string now = database::nowRfc3339();
  const database::Server server = buildServerRecord(*serverID, morva, onboarded->info, now);
  if (Status stored = upsertServer(ctx, deps, server, found); !stored) return stored;
  persistInventory(ctx, deps, *serverID, *onboarded);
  upsertDiscoveredMORVA(ctx, deps, morva, hostname, now);
  logger::Info("localhost: onboarded local server {} ({})", common::text::quote(kLocalhost),
               morva.MORVAType);
  record(ctx, deps, "localhost.add.success");
  return {};
}

Status addWithCredentialsLocked(const common::Context& ctx, const std::string& username,
                                const std::string& password, const LocalhostDeps& deps) {
  RunLog log(deps.steps);
  auto morva = deps.steps.detectMorva(ctx, log.get());
  if (!morva) return Error::wrap("localhost: detectmorva failed", std::move(morva).error());
  auto discovery =
      deps.steps.discoveryInfo(ctx, morva->MORVASupportsAppToken, username, password, log.get());
  if (!discovery) return Error::wrap("localhost: discovery failed", std::move(discovery).error());
  if (hasExternalManager(discovery->ExternalManager)) {
    skipExternallyManaged(ctx, deps, discovery->ExternalManager);
    return makeSkippedError(discovery->ExternalManager);
  }
  auto onboarded =
      deps.steps.onboardLocalhost(ctx, morva->MORVAType, discovery->ExternalManager, username,
                                  morva->MORVASupportsAppToken, password, log.get());
  if (!onboarded) return Error::wrap("localhost: onboard failed", std::move(onboarded).error());
  auto serverID = sanitizeAndValidateServerID(onboarded->info);
  if (!serverID) return std::move(serverID).error();
  const std::string hostname = resolveHostname(onboarded->info);
  const std::string now = database::nowRfc3339();
  database::Server server = buildServerRecord(*serverID, *morva, onboarded->info, now);

  auto lookup = findLocal(ctx, deps);
  if (!lookup)
    return Error::wrap("localhost: failed to check for existing record", std::move(lookup).error());
  const std::optional<database::Server>& found = lookup->found;
  if (found && found->ID != server.ID) {
    server.MorvaUname = found->MorvaUname;
    server.MorvaPassword = found->MorvaPassword;
  } else if (!found && deps.EncryptCredential && !username.empty()) {
    // A credential that does not seal is left out of the fresh record, not fatal.
    auto seal = [&](const std::string& plain, std::string_view what, auto& column) {
      if (auto sealed = deps.EncryptCredential(plain)) {
        column = *sealed;
      } else {
        logger::Warn("localhost: failed to encrypt {} for fresh record: {}", what,
                     sealed.error().text());
      }
    };
    seal(username, "username", server.MorvaUname);
    seal(password, "password", server.MorvaPassword);
  }
  if (Status stored = upsertServer(ctx, deps, server, found); !stored) return stored;
  persistInventory(ctx, deps, *serverID, *onboarded);
  upsertDiscoveredMORVA(ctx, deps, *morva, hostname, now);
  logger::Info("localhost: re-onboarded local server {} with credentials (Morva {})",
               common::text::quote(kLocalhost), morva->MORVAType);
  return {};
}

}  // namespace

Steps DefaultSteps(const morvaadapter::Environment& env) {
  Steps steps;
  steps.detectMorva = [env](const common::Context& ctx, LogPtr log) {
    return morvaadapter::LocalhostDetectMORVA(ctx, env, std::move(log));
  };
  steps.discoveryInfo = [env](const common::Context& ctx, bool appToken,
                              const std::string& username, const std::string& password,
                              LogPtr log) {
    return morvaadapter::GetLocalhostDiscoveryInfo(ctx, env, appToken, username, password,
                                                   std::move(log));
  };
  steps.onboardLocalhost = [env](const common::Context& ctx, const std::string& morvaType,
                                 const std::string& externalManager, const std::string& username,
                                 bool appToken, const std::string& password, LogPtr log) {
    return morvaadapter::OnboardLocalhostFromMORVA(ctx, env, morvaType, externalManager, username,
                                                   appToken, password, std::move(log));
  };
  steps.drellConfigure = [env](const common::Context& ctx, const LogPtr& log,
                               const RecordActivityFunc& recordActivity) {
    DrellInstaller installer(
        DrellPlatform::System(), [env](const common::Context& detectCtx, LogPtr detectLog) {
          return morvaadapter::LocalhostDetectMORVA(detectCtx, env, std::move(detectLog));
        });
    return installer.installDrellStep(ctx, log, recordActivity);
  };
  return steps;
}

common::Error makeSkippedError(const std::string& manager) {
  return ErrOnboardSkipped.withMessage("localhost: onboard skipped: managed by " + manager)
      .withPayload(SkippedError{manager});
}

common::Error makeServerIDValidationError(ServerIDValidationError detail) {
  std::string text = "localhost: invalid server ID components (reason=" + detail.Reason +
                     ", productId=" + common::text::quote(detail.ProductID) +
                     ", serialNumber=" + common::text::quote(detail.SerialNumber) + ")";
  return ErrInvalidServerID.withMessage(std::move(text)).withPayload(std::move(detail));
}

std::string serverIDReasonCode(const std::string& reason) {
  static const std::map<std::string, std::string> codes = {
      {"product_empty", "SERVER_ID_PRODUCT_ID_EMPTY"},
      {"serial_empty", "SERVER_ID_SERIAL_EMPTY"},
      {"product_invalid", "SERVER_ID_PRODUCT_ID_INVALID"},
      {"serial_invalid", "SERVER_ID_SERIAL_INVALID"},
  };
  auto it = codes.find(reason);
  return it != codes.end() ? it->second : "SERVER_ID_COMPONENTS_EMPTY";
}

std::optional<std::string> validateServerIDComponents(const std::string& productID,
                                                      const std::string& serialNumber) {
  if (productID.empty() && serialNumber.empty()) return "both_empty";
  if (productID.empty()) return "product_empty";
  if (serialNumber.empty()) return "serial_empty";
  if (!validIDComponent(productID)) return "product_invalid";
  if (!validIDComponent(serialNumber)) return "serial_invalid";
  return std::nullopt;
}

common::Result<std::string> sanitizeAndValidateServerID(ServerInfo& info) {
  info.HWProductID = sanitizeComponent(info.HWProductID);
  info.HWSerialNumber = sanitizeComponent(info.HWSerialNumber);
  if (auto reason = validateServerIDComponents(info.HWProductID, info.HWSerialNumber)) {
    ServerIDValidationError detail{*reason, "", ""};
    if (*reason == "product_invalid") detail.ProductID = info.HWProductID;
    if (*reason == "serial_invalid") detail.SerialNumber = info.HWSerialNumber;
    return makeServerIDValidationError(std::move(detail));
  }
  return info.HWProductID + "+" + info.HWSerialNumber;
}

database::Server buildServerRecord(const std::string& serverID, const LocalhostMORVAInfo& morva,
                                   const ServerInfo& info, const std::string& timestamp) {
  database::Server server;
  server.ID = serverID;
  server.MorvaIP = std::string(kLocalhost);
  server.MorvaType = nullIfEmpty(morva.MORVAType);
  server.Name = std::string(kLocalhost);
  server.Type = "brantis/server";
  server.ResourceURI = "/brantis/v1/servers/" + serverID;
  server.Generation = 1;
  server.LastFwStatus = "onboarded";
  server.SecurityState =
      nullIfEmpty(!info.SecurityState.empty() ? info.SecurityState : morva.SecurityState);
  server.HwSerialNumber = nullIfEmpty(info.HWSerialNumber);
  server.HwProductID = nullIfEmpty(info.HWProductID);
  fillServerIdentity(server, info);
  server.HostHostname = std::string(kLocalhost);
  server.Connected = 1;
  server.ConnectedModifiedAt = timestamp;
  server.CredentialsRequired = 0;
  server.CreatedAt = timestamp;
  server.UpdatedAt = timestamp;
  return server;
}

void fillServerIdentity(database::Server& server, const morvaadapter::ServerInfo& info) {
  server.HwModel = nullIfEmpty(info.HWModel);
  server.HwPowerState = nullIfEmpty(info.HWPowerState);
  server.HwIndicatorLed = nullIfEmpty(info.HWIndicatorLED);
  server.HwUuid = nullIfEmpty(info.HWUUID);
  server.BMCHostname = nullIfEmpty(info.BMCHostname);
  server.HostOsName = nullIfEmpty(info.HostOSName);
  server.HostOsVersion = nullIfEmpty(info.HostOSVersion);
  server.HostOsDescription = nullIfEmpty(info.HostOSDescription);
  if (info.HostOSType != 0) server.HostOsType = info.HostOSType;
  server.ProcessorVendor = nullIfEmpty(info.ProcessorVendor);
  server.PlatformFamily = nullIfEmpty(info.PlatformFamily);
  server.ServerGeneration = nullIfEmpty(info.ServerGeneration);
}

database::Changes serverToUpdateMap(const database::Server& server) {
  auto text = [](const std::optional<std::string>& value) {
    return database::Value(value.value_or(""));
  };
  return {
      {"morva_type", text(server.MorvaType)},
      {"name", server.Name},
      {"generation", server.Generation.value_or(0)},
      {"last_fw_status", text(server.LastFwStatus)},
      {"security_state", text(server.SecurityState)},
      {"hw_serial_number", text(server.HwSerialNumber)},
      {"hw_model", text(server.HwModel)},
      {"hw_product_id", text(server.HwProductID)},
      {"hw_power_state", text(server.HwPowerState)},
      {"hw_indicator_led", text(server.HwIndicatorLed)},
      {"hw_uuid", text(server.HwUuid)},
      {"bmc_hostname", text(server.BMCHostname)},
      {"host_hostname", text(server.HostHostname)},
      {"host_os_name", text(server.HostOsName)},
      {"host_os_version", text(server.HostOsVersion)},
      {"host_os_description", text(server.HostOsDescription)},
      {"host_os_type", server.HostOsType.value_or(0)},
      {"processor_vendor", text(server.ProcessorVendor)},
      {"platform_family", text(server.PlatformFamily)},
      {"server_generation", text(server.ServerGeneration)},
      {"connected", server.Connected.value_or(0)},
      {"connected_modified_at", text(server.ConnectedModifiedAt)},
      {"credentials_required", int64_t{0}},
      {"updated_at", server.UpdatedAt},
  };
}

common::Status AddLocalhost(const common::Context& ctx, const LocalhostDeps& deps) {
  std::lock_guard lock(onboardMutex());
  auto lookup = findLocal(ctx, deps);
  if (!lookup)
    return Error::wrap("localhost: failed to check for existing record", std::move(lookup).error());
  const std::optional<database::Server>& found = lookup->found;
  if (found) {
    if (found->CredentialsRequired && *found->CredentialsRequired == 0) {
      logger::Debug("localhost: server is fully onboarded, skipping init");
      return {};
    }
    logger::Info(
        "localhost: server record exists but not yet fully onboarded \xE2\x80\x94 re-running onboard");
  }

  RunLog log(deps.steps);
  auto morva = deps.steps.detectMorva(ctx, log.get());
  if (!morva) {
    const Error& error = morva.error();
    if (error.is(morvaadapter::ErrDrellDLLNotFound)) {
      logger::Info("localhost: DRELL DLL missing in OSTREL package: {}", error.text());
      record(ctx, deps, "localhost.add.drell_missing");
      return {};
    }
    if (error.is(morvaadapter::ErrDrellDriverMissing)) {
      if (!deps.steps.drellConfigure ||
          !deps.steps.drellConfigure(ctx, log.get(), deps.RecordActivity))
        return {};
      morva = deps.steps.detectMorva(ctx, log.get());
      if (!morva) {
        logger::Info("localhost: detectmorva failed after DRELL configuration: {}",
                     morva.error().text());
        record(ctx, deps, "localhost.add.detect_failed");
        return {};
      }
      return onboardDetected(ctx, deps, found, *morva, log.get());
    }
    if (error.is(morvaadapter::ErrNoMorvaDetected)) {
      logger::Info("localhost: no Morva detected on this system");
      record(ctx, deps, "localhost.add.no_morva");
    } else if (error.is(morvaadapter::ErrMorvaGenerationUnsupported)) {
      logger::Info("localhost: unsupported Morva version: {}", error.text());
      record(ctx, deps, "localhost.add.unsupported_morva_version");
    } else {
      logger::Info("localhost: detectmorva failed: {}", error.text());
      record(ctx, deps, "localhost.add.detect_failed");
    }
    return {};
  }
  return onboardDetected(ctx, deps, found, *morva, log.get());
}

common::Status AddLocalhostWithCredentials(const common::Context& ctx, const std::string& username,
                                           const std::string& password, const LocalhostDeps& deps) {
  std::lock_guard lock(onboardMutex());
  return addWithCredentialsLocked(ctx, username, password, deps);
}

common::Status ExecuteOnboardJob(const common::Context& ctx, const std::string& jobID,
                                 const JobStateFunc& setState,
                                 const OpenCredentialFunc& openCredential,
                                 const LocalhostDeps& deps) {
  if (setState) {
    if (Status running = setState(ctx, jobID, "RUNNING", "Localhost onboard started"); !running) {
      logger::Warn("localhost onboard: failed to set job RUNNING: {}", running.error().text());
    }
  }
  std::lock_guard lock(onboardMutex());
  auto lookup = findLocal(ctx, deps);
  if (!lookup)
    return Error::wrap("localhost onboard: failed to find server record",
                       std::move(lookup).error());
  if (!lookup->found) {
    if (!deps.GetCredentials)
      return Error("localhost onboard: no server record and no credentials function provided");
    auto credentials = deps.GetCredentials();
    if (!credentials) {
      return Error::wrap("localhost onboard: failed to retrieve credentials",
                         std::move(credentials).error());
    }
    return addWithCredentialsLocked(ctx, credentials->first, credentials->second, deps);
  }
  const database::Server& server = *lookup->found;
  std::string username;
  std::string password;
  if (server.MorvaUname && !server.MorvaUname->empty()) {
    auto opened = openCredential(*server.MorvaUname);
    if (!opened)
      return Error::wrap("localhost onboard: failed to decrypt username",
                         std::move(opened).error());
    username = *std::move(opened);
  }
  if (server.MorvaPassword && !server.MorvaPassword->empty()) {
    auto opened = openCredential(*server.MorvaPassword);
    if (!opened)
      return Error::wrap("localhost onboard: failed to decrypt password",
                         std::move(opened).error());
    password = *std::move(opened);
  }
  if (deps.FirmwareInventory != nullptr)
    (void)deps.FirmwareInventory->DeleteByServerID(ctx.stopToken(), server.ID);
  if (deps.SoftwareInventory != nullptr)
    (void)deps.SoftwareInventory->DeleteByServerID(ctx.stopToken(), server.ID);
  Status done = addWithCredentialsLocked(ctx, username, password, deps);
  std::fill(password.begin(), password.end(), '\0');
  return done;
}

common::Result<LocalhostMORVAInfo> DetectMORVA(const common::Context& ctx,
                                               const LocalhostDeps& deps, LogPtr log) {
  return deps.steps.detectMorva(ctx, std::move(log));
}

}  // namespace fm::localhost
