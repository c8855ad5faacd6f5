// The firmware update runner as the job engine runs it, with the process's own services.
#pragma once

#include "app/server/workflows/fwupdate/job.hpp"

namespace fm::fwupdate {

// Deps from the process settings: the controller tool, the per-server folders, the signature
// checker, the local-server watch, the solver, the external-manager check and the compliance jobs.
UpdateDeps defaultUpdateDeps(WorkflowDeps& services);
// The solver, controller reads, artefact folder, external-manager check and compliance trigger of
// the analysis jobs.
void useSolverAndComplianceJobs(UpdateDeps& deps);

}  // namespace fm::fwupdate
