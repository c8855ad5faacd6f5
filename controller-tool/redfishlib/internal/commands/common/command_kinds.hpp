// Which commands skip the authentication check and the probes.
#pragma once

#include <string_view>

namespace morvarest::helpers {

// "login", "appaccount", "detectmorva" and "logconfig" (trimmed, any letter case).
bool IsUnauthenticatedCommand(std::string_view name);
// "logconfig" only.
bool IsLogCommand(std::string_view name);

}  // namespace morvarest::helpers
