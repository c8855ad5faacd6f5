// rawpatch: one Redfish PATCH of the body in the input file.
#pragma once

namespace morvarest::commands::rawpatch {

void Register();

}  // namespace morvarest::commands::rawpatch
