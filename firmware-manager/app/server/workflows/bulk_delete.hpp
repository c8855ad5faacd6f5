// The Server Bulk Delete job and the archiving of a deleted server's log folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/server/deps/workflow_deps.hpp"
#include "app/server/jobs/engine.hpp"

namespace fm::workflows {

// Runs counted background work that outlives the job (the log archiving).
using BackgroundSpawn = std::function<void(std::function<void()> work)>;

// Runs the bulk delete job `jobID` over `ids` to its end state, holding a place of `slot`.
void executeBulkDelete(WorkflowDeps& svc, jobs::Semaphore& slot, const BackgroundSpawn& spawn,
                       const std::string& jobID, const std::vector<std::string>& ids,
                       const std::string& requestID);

// Moves the server's log folder to the archive; failures are only logged.
void archiveOne(const std::string& id);
// Drops archives past their keeping time; failures are only logged.
void cleanupArchives();

}  // namespace fm::workflows
