// Which commands skip the authentication check and the probes.
#pragma once

#include <string_view>

namespace morvarest::helpers {

// "login", "appaccount", "detectmorva" and "logconfig" (trimmed, any letter case).
bool IsUnauthenticatedCommand(std::string_view name);
// "logconfig" only.
bool IsLogCommand(std::string_view name);
// serverlogs with a server list: it reaches only the listed servers, so the run's own host is
// neither probed nor asked for authentication.
bool IsMultiServerLogRun(std::string_view name, std::string_view mpfile);

}  // namespace morvarest::helpers
