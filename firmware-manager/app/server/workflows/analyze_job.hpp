// One Firmware Analyze job: the server's live inventory, the solver's analysis and install set,
// and the report stored on the server record. Also the external-manager probe and the solver
// artefact writer that the other firmware jobs share.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "app/server/workflows/analyze_report.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/clients/zoltra_answer_rules.hpp"
#include "app/server/clients/zoltra_client.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/error.hpp"
#include "common/json_dom.hpp"

namespace fm::workflows {

// The runner of Firmware Analyze jobs.
common::Status executeAnalyzeFirmwareUpdate(WorkflowDeps& deps, const common::Context& ctx,
                                            const std::string& jobID,
                                            const std::string& paramsJSON);

// True when the controller's service root names one of the external managers. Local addresses
// are never managed and are not asked.
common::Result<bool> checkExternalManagerBRANTIS(const common::Context& ctx,
                                                 const std::string& address,
                                                 const std::string& fingerprint);

// Writes "<name>_<yyyymmdd_hhmmss.mmm>.json" (0600, passwords and tokens masked) into `folder`;
// the path comes back also on failure.
std::pair<std::string, common::Status> saveZOLTRAArtifact(const std::string& documentJSON,
                                                          const std::string& folder,
                                                          const std::string& name);
std::string artifactTimestamp();

// (release version, display name) of a bundle.
std::pair<std::string, std::string> resolveBaselineNames(const WorkflowDeps& deps,
                                                         const std::string& bundleID);
common::Result<std::pair<std::string, std::string>>
decryptServerCredentials(const WorkflowDeps& deps, const database::Server& server);
common::Result<std::string> resolvePkgDetailsPath(const WorkflowDeps& deps,
                                                  const common::Context& ctx,
                                                  const clients::ZoltraClient& client,
                                                  const std::string& bundleID);

struct ResolvedComponents {
  std::vector<ComponentRow> toUpdate;
  std::vector<ComponentRow> alreadyInstalled;
};
std::optional<ResolvedComponents>
resolveComponentsToUpdate(const common::Context& ctx, const clients::ZoltraClient& client,
                          const common::json::Document& payload,
                          const clients::AnalyzeResponse& analysis,
                          const std::string& artifactFolder, const std::string& serverID);
void recordAnalysisFailure(WorkflowDeps& deps, const std::string& serverID,
                           const std::string& baselineURI, const std::string& baselineName,
                           const std::string& attemptedAt);

// Logs each message of the reply that says something and returns them as one error.
using clients::checkZOLTRAResponseForErrors;

}  // namespace fm::workflows
