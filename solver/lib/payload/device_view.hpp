// A firmware device found through an inventory's look-up maps, read in place.
#pragma once

#include <optional>
#include <string_view>

#include "lib/payload/inventory.hpp"

namespace solver::payload {

// The texts of the device FindMatchingFWDevice would return, as views into the inventory's maps:
// they hold while any copy of the inventory holds the maps.
struct DeviceView {
  std::string_view Name;
  std::string_view Version;
  std::string_view DeviceContext;
};

// ServerInventory::FindMatchingFWDevice without copying the device: the same key rules, the same
// device; nullopt where it gives nullopt.
std::optional<DeviceView> FindMatchingFWDeviceView(const ServerInventory& inventory,
                                                   std::string_view key);

}  // namespace solver::payload
