// Firmware and software items last read from each server's controller (tables
// `firmware_inventory`, `software_inventory`).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/server/database/db.hpp"

namespace fm::database {

struct InventoryItem {
  int64_t ID = 0;
  std::string ServerID;
  std::optional<std::string> Name;
  std::optional<std::string> Version;
  std::optional<std::string> DeviceContext;
};
struct FirmwareInventoryItem : InventoryItem {};
struct SoftwareInventoryItem : InventoryItem {};

// A server's inventory is replaced inside one WithTransaction: DeleteByServerID, then Create per
// item.
template <class Item> class InventoryRepository {
 public:
  virtual ~InventoryRepository() = default;
  virtual common::Status Create(Context ctx, const Item& item) = 0;
  virtual common::Status DeleteByServerID(Context ctx, const std::string& serverID) = 0;
  virtual common::Result<std::vector<Item>> ListByServerID(Context ctx,
                                                           const std::string& serverID) = 0;
  // The items of several servers in one read, by server id; a server without items has no entry.
  // Each server's items come in the order ListByServerID gives them.
  virtual common::Result<std::map<std::string, std::vector<Item>>>
  ListByServerIDs(Context ctx, const std::vector<std::string>& serverIDs) {
    std::map<std::string, std::vector<Item>> byServer;
    for (const auto& id : serverIDs) {
      auto items = ListByServerID(ctx, id);
      if (!items) return std::move(items).error();
      if (!items->empty()) byServer[id] = std::move(*items);
    }
    return byServer;
  }
  virtual std::unique_ptr<InventoryRepository> WithTx(Tx& tx) = 0;
};

using FirmwareInventoryRepository = InventoryRepository<FirmwareInventoryItem>;
using SoftwareInventoryRepository = InventoryRepository<SoftwareInventoryItem>;

std::unique_ptr<FirmwareInventoryRepository> NewFirmwareInventoryRepository(DBTX& db);
std::unique_ptr<SoftwareInventoryRepository> NewSoftwareInventoryRepository(DBTX& db);

}  // namespace fm::database
