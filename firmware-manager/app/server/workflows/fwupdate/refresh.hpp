// Reading a server's inventory back from its controller after an update; the stored list is
// replaced whole or kept whole.
#pragma once

#include <string>

#include "app/server/morvaadapter/adapter.hpp"

namespace fm {
struct WorkflowDeps;
}

namespace fm::fwupdate {

void refreshFirmwareInventory(WorkflowDeps* services, const common::Context& ctx,
                              const std::string& serverID, morvaadapter::MORVAAdapter& adapter);
void refreshSoftwareInventory(WorkflowDeps* services, const common::Context& ctx,
                              const std::string& serverID, morvaadapter::MORVAAdapter& adapter);

}  // namespace fm::fwupdate
