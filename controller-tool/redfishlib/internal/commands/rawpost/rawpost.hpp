// rawpost: one Redfish POST of the body in the input file.
#pragma once

namespace morvarest::commands::rawpost {

void Register();

}  // namespace morvarest::commands::rawpost
