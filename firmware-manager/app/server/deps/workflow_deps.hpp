// What the layers below the HTTP layer read of the process: the repositories, the folders, the job
// engine and starter, the process's stop, and what the jobs reach outside the process (solver,
// controller reads, artefact folder). Start-up fills one and hands it down; the HTTP layer's record
// extends it with what only the handlers need. Tests fill the fields they stand in for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/server/config/config.hpp"
#include "app/server/database/activity_repository.hpp"
#include "app/server/database/compliance_repository.hpp"
#include "app/server/database/discovered_morva_repository.hpp"
#include "app/server/database/firmware_bundle_repository.hpp"
#include "app/server/database/inventory_repository.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/database/server_repository.hpp"
#include "app/server/localization/localization.hpp"
#include "app/server/deps/adapter_environment.hpp"
#include "app/server/morvaadapter/inventory.hpp"
#include "common/context.hpp"
#include "common/crypto.hpp"
#include "common/error.hpp"
#include "common/owned_threads.hpp"
#include "common/service_credential.hpp"
#include "common/wait_group.hpp"

namespace fm {

namespace workflows {
struct CustomBuildPeers;
}
namespace clients {
class ZoltraClient;
}
namespace jobs {
class Engine;
}

// Starts a job and returns at once: (job id, template id, parameters as JSON text, request id).
using JobExecutionFunc = std::function<void(const std::string&, const std::string&,
                                            const std::string&, const std::string&)>;

struct CustomTRESKConfig {
  bool Enabled = false;
  std::string Address;
  std::string ForwardedUserHeader;
};

// Bytes of a path's volume available to this process.
using AvailableDiskSpaceFunc = std::function<common::Result<std::uint64_t>(const std::string&)>;

// The controller reads of the analysis, compliance and update jobs: (context, target, with
// software, server key).
using ReadInventoryFunc = std::function<common::Result<morvaadapter::FullInventory>(
    const common::Context&, const morvaadapter::Target&, bool keld, const std::string& serverKey)>;
using EnsureKeldFunc =
    std::function<common::Status(const common::Context&, const morvaadapter::Target&, bool keld,
                                 const std::string& serverKey, morvaadapter::FullInventory&)>;
using PostCompleteFunc =
    std::function<common::Result<bool>(const common::Context&, const morvaadapter::Target&)>;
// Whether an external manager holds the controller: (context, address, fingerprint).
using ExternalManagerFunc = std::function<common::Result<bool>(
    const common::Context&, const std::string& address, const std::string& fingerprint)>;
// The server's artefact folder, made when missing.
using ArtifactDirFunc = std::function<common::Result<std::string>(const std::string& serverKey)>;
// Logs in, reads identity and inventories.
using OnboardFunc = std::function<common::Result<morvaadapter::Onboarded>(
    morvaadapter::models::Context, const morvaadapter::Target&,
    std::shared_ptr<morvaadapter::models::Logger>)>;

struct WorkflowDeps {
  database::ServerRepository* Servers = nullptr;
  database::JobRepository* Jobs = nullptr;
  database::FirmwareInventoryRepository* FirmwareInventory = nullptr;
  database::SoftwareInventoryRepository* SoftwareInventory = nullptr;
  database::DiscoveredMORVARepository* DiscoveredMORVAs = nullptr;
  database::FirmwareBundleRepository* FirmwareBundles = nullptr;
  database::FirmwareComponentRepository* FirmwareComponents = nullptr;
  database::ActivityRepository* Activities = nullptr;
  database::ComplianceRepository* Compliance = nullptr;
  std::string DepotPath;
  // The settings start-up read (job limits and time-outs, logging, controller); tests change the
  // ones they stand in for. Default: the settings' own defaults.
  config::Config Settings;
  // The controller environment (tool path, log folders, limits) every controller call of the hub
  // runs with; start-up makes it from Settings, tests replace it.
  morvaadapter::Environment Adapter = adapterEnvironmentFor(config::Config{});
  // The engine whose slots work started outside it (onboarding, bulk delete) waits in.
  jobs::Engine* JobEngine = nullptr;
  JobExecutionFunc JobExecutor;
  common::Bytes DEK;
  std::optional<std::stop_token> AppCtx;
  common::WaitGroup* JobWaitGroup = nullptr;
  // The threads of work outside the engine (jobs::JobService::runOutside); none: a process-wide
  // set, joined at exit.
  common::OwnedThreads* Background = nullptr;
  const localization::Service* Localization = nullptr;
  CustomTRESKConfig CustomTRESK;
  // Empty: the volume's own figure.
  AvailableDiskSpaceFunc DiskSpaceProbe;
  // Empty: the custom-bundle service and bundle manager this record's settings name.
  std::shared_ptr<workflows::CustomBuildPeers> CustomBuild;
  // Empty: the controller read through the hub's controller environment.
  OnboardFunc OnboardServer;
  // What the analysis, compliance and update jobs reach outside the process; start-up sets the
  // process's own (workflows::useProcessWorkflowReads).
  std::function<clients::ZoltraClient()> MakeZoltraClient;
  ReadInventoryFunc ReadInventory;
  EnsureKeldFunc EnsureKeldAutoDeploy;
  PostCompleteFunc IsServerPostComplete;
  ArtifactDirFunc ArtifactDir;
  ExternalManagerFunc CheckExternalManager;
  // The install's service credential: the internal API asks callers for it, and the hub presents
  // it to the services it calls. None: the internal API refuses every call.
  std::shared_ptr<const common::ServiceCredential> ServiceCredential;
};

}  // namespace fm
