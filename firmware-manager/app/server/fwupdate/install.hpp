// The firmware update runner as the job engine runs it, with the process's own services.
#pragma once

#include "app/server/fwupdate/job.hpp"

namespace fm::fwupdate {

// Deps from the process settings: the controller tool, the per-server folders and the signature
// checker. The solver, the external-manager check and the compliance trigger stay unset until
// their owners fill them in.
UpdateDeps defaultUpdateDeps(api::Services& services);
void installFirmwareUpdateRunner(api::Services& services);

}  // namespace fm::fwupdate
