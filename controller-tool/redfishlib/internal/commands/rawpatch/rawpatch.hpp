// rawpatch: one Redfish PATCH of the body in the input file.
#pragma once

namespace morvarest::commands {
class Registry;
}

namespace morvarest::commands::rawpatch {

void Register(Registry& registry);

}  // namespace morvarest::commands::rawpatch
