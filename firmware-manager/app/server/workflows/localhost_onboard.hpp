// The Localhost Onboard job: onboards the machine this service runs on through the local-server
// package and turns its outcome into the job's state and activities.
#pragma once

#include <string>

#include "app/server/deps/workflow_deps.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/localhost/onboard.hpp"

namespace fm::workflows {

// Runs one job with `deps` (repositories and controller steps); hooks over the service record
// `svc` are filled in here.
common::Status executeLocalhostOnboardJob(WorkflowDeps& svc, const common::Context& ctx,
                                          const std::string& jobID, localhost::LocalhostDeps deps);

}  // namespace fm::workflows
