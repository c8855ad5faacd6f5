// Reading a server's inventory back from its controller after an update; the stored list is
// replaced whole or kept whole.
#pragma once

#include <string>

#include "app/server/morvaadapter/adapter.hpp"

namespace fm::api {
struct Services;
}

namespace fm::fwupdate {

void refreshFirmwareInventory(api::Services* services, std::stop_token ctx,
                              const std::string& serverID, morvaadapter::MORVAAdapter& adapter);
void refreshSoftwareInventory(api::Services* services, std::stop_token ctx,
                              const std::string& serverID, morvaadapter::MORVAAdapter& adapter);

}  // namespace fm::fwupdate
