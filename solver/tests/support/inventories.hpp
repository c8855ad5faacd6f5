// Inventories built by hand: the inventory's lists are set whole, so a test's changes make a new
// inventory with the other lists kept.
#pragma once

#include <utility>

#include "lib/payload/inventory.hpp"

namespace solver::testing {

inline void SetFirmware(payload::ServerInventory& inventory,
                        payload::List<payload::FWInventoryItem> items) {
  inventory =
      payload::ServerInventory(std::move(items), inventory.Software(), inventory.GetPCIList());
}

inline void SetSoftware(payload::ServerInventory& inventory,
                        payload::List<payload::SWInventoryItem> items) {
  inventory =
      payload::ServerInventory(inventory.Firmware(), std::move(items), inventory.GetPCIList());
}

inline void AddFirmware(payload::ServerInventory& inventory, payload::FWInventoryItem item) {
  payload::List<payload::FWInventoryItem> items = inventory.Firmware();
  items.push_back(std::move(item));
  SetFirmware(inventory, std::move(items));
}

inline void AddSoftware(payload::ServerInventory& inventory, payload::SWInventoryItem item) {
  payload::List<payload::SWInventoryItem> items = inventory.Software();
  items.push_back(std::move(item));
  SetSoftware(inventory, std::move(items));
}

}  // namespace solver::testing
