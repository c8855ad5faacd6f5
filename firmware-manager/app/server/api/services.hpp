// The service record: the repositories, folders and hooks every handler and job reads. Kept
// apart from the routes so the job and workflow layers reach it without the HTTP router.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/server/api/auth/login.hpp"
#include "app/server/database/activity_repository.hpp"
#include "app/server/database/compliance_repository.hpp"
#include "app/server/database/discovered_morva_repository.hpp"
#include "app/server/database/firmware_bundle_repository.hpp"
#include "app/server/database/inventory_repository.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/database/server_repository.hpp"
#include "app/server/localization/localization.hpp"
#include "common/wait_group.hpp"

namespace fm::api {

// Starts a job and returns at once: (job id, template id, parameters as JSON text, request id).
using JobExecutionFunc = std::function<void(const std::string&, const std::string&,
                                            const std::string&, const std::string&)>;

struct CustomTRESKConfig {
  bool Enabled = false;
  std::string Address;
  std::string ForwardedUserHeader;
};

// One per process: filled by start-up, completed by RegisterRoutes, read-only afterwards.
struct Services {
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
  JobExecutionFunc JobExecutor;
  database::UserRepository* UserRepo = nullptr;
  auth::Handler* Auth = nullptr;
  common::Bytes DEK;
  std::optional<std::stop_token> AppCtx;
  common::WaitGroup* JobWaitGroup = nullptr;
  const localization::Service* Localization = nullptr;
  CustomTRESKConfig CustomTRESK;
};

// The record RegisterRoutes installed (nullptr before).
Services* services();

}  // namespace fm::api
