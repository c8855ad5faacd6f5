// The process's own outside reads for the workflow record: the solver client from the settings,
// the controller reads through the hub's controller environment, the server's log folder as
// artefact folder and the external-manager probe.
#pragma once

#include "app/server/deps/workflow_deps.hpp"

namespace fm::workflows {

// Sets every read of `deps` still empty to the process's own.
void useProcessWorkflowReads(WorkflowDeps& deps);

}  // namespace fm::workflows
