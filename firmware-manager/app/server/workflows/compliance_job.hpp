// Compliance jobs: a server's inventory (live, or the snapshot a firmware update hands over)
// compared with one bundle by the solver, the answer stored per server and bundle, and the
// server's last firmware-update report reconciled with it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/server/database/server_repository.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/workflows/compliance_request.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/morvaadapter/inventory.hpp"
#include "common/error.hpp"

namespace fm::workflows {

// The runner of Server Compliance jobs.
common::Status ComplianceJobHandler(WorkflowDeps& deps, const common::Context& ctx,
                                    const std::string& jobID, const std::string& paramsJSON);

// Creates the job (under the server's job lock) and starts it; failures are only logged.
void triggerComplianceJob(WorkflowDeps& deps, const ComplianceRequest& trigger);

// A live read: the Kivra agent not being ready leaves the software list empty and sets the flag.
struct LiveInventory {
  morvaadapter::FullInventory inventory;
  bool kivraNotReady = false;
};
common::Result<LiveInventory> fetchLiveInventory(const WorkflowDeps& deps,
                                                 const common::Context& ctx,
                                                 const database::Server& server,
                                                 bool includeSoftware);
common::Result<LiveInventory> waitForServerAfterReboot(const WorkflowDeps& deps,
                                                       const common::Context& ctx,
                                                       const database::Server& server,
                                                       bool includeSoftware);
common::Result<bool> isServerReadyAfterReboot(const WorkflowDeps& deps, const common::Context& ctx,
                                              const database::Server& server);

// Parameters of a compliance job as read.
struct ComplianceParams {
  std::string bundleID;
  bool downgrade = false, rebootRequired = false, hasResetTask = false,
       manualRebootRequired = false, installSwDrivers = false, powerOff = false;
  std::optional<morvaadapter::FullInventory> snapshot;  // present when system_data was given
};
ComplianceParams parseComplianceParams(const std::string& jobID, const std::string& paramsJSON);

struct ResolvedInventory {
  morvaadapter::FullInventory inventory;
  bool rebootPending = false;
};
common::Result<ResolvedInventory> resolveInventoryForCompliance(const WorkflowDeps& deps,
                                                                const common::Context& ctx,
                                                                const database::Server& server,
                                                                const ComplianceParams& params);

common::Status persistComplianceInventory(const WorkflowDeps& deps, const std::string& serverID,
                                          const std::vector<std::string>& firmware,
                                          const std::vector<std::string>& software);
common::Status reconcileFirmwareInventoryWithCompliance(const WorkflowDeps& deps,
                                                        const database::Server& server,
                                                        const std::string& bundleID,
                                                        const std::string& answer, bool rebootDone);
void createComplianceReportFailedActivity(WorkflowDeps& deps, const std::string& jobID,
                                          const std::string& serverID,
                                          const std::string& resourceName);

}  // namespace fm::workflows
