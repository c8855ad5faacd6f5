// What the analysis and compliance jobs reach outside the process: the solver client, the
// controller reads, the artefact folder and the external-manager probe. Each entry has a default
// for the running server; tests replace entries.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/server/clients/zoltra_client.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/morvaadapter/inventory.hpp"
#include "common/error.hpp"

namespace fm::api {

struct WorkflowHooks {
  std::function<clients::ZoltraClient()> zoltraClient;
  std::function<common::Result<morvaadapter::FullInventory>(
      const common::Context&, const morvaadapter::Target&, bool keld, const std::string& serverKey)>
      readInventory;
  std::function<common::Status(const common::Context&, const morvaadapter::Target&, bool keld,
                               const std::string& serverKey, morvaadapter::FullInventory&)>
      ensureKeldAutoDeploy;
  std::function<common::Result<bool>(const common::Context&, const morvaadapter::Target&)>
      isServerPostComplete;
  std::function<common::Result<std::string>(const std::string& serverID)> artifactDir;
  std::function<common::Result<bool>(const common::Context&, const std::string& address,
                                     const std::string& fingerprint)>
      checkExternalManager;
};

// The process's hooks, filled with the defaults on first use.
WorkflowHooks& workflowHooks();

// The controller environment built from the running configuration.
const morvaadapter::Environment& workflowAdapterEnvironment();

}  // namespace fm::api
