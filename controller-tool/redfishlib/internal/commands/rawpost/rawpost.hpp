// rawpost: one Redfish POST of the body in the input file.
#pragma once

namespace morvarest::commands {
class Registry;
}

namespace morvarest::commands::rawpost {

void Register(Registry& registry);

}  // namespace morvarest::commands::rawpost
