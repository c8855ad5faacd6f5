// What a firmware update hands to the compliance job started at its end.
#pragma once

#include <string>

#include "app/server/morvaadapter/inventory.hpp"

namespace fm::workflows {

struct ComplianceRequest {
  std::string serverID;
  std::string bundleID;
  bool downgrade = false;
  bool rebootRequired = false;
  bool hasResetTask = false;
  bool manualRebootRequired = false;
  bool installSwDrivers = false;
  bool poweredOff = false;
  const morvaadapter::FullInventory* inventory = nullptr;  // read before the update; may be null
  std::string requestID;
};

}  // namespace fm::workflows
