#include "app/server/database/inventory_repository.hpp"

#include "app/server/database/record.hpp"

namespace fm::database {

namespace {

// `kind` is "firmware" or "software"; the table is "<kind>_inventory".
template <class Item> class inventoryRepository final : public InventoryRepository<Item> {
 public:
  inventoryRepository(DBTX& db, std::string kind)
      : db_(db), kind_(std::move(kind)), table_(kind_ + "_inventory") {}

  common::Status Create(Context ctx, const Item& item) override {
    auto result = db_.ExecContext(
        std::move(ctx),
        "INSERT INTO " + table_ + " (server_id, name, version, device_context) VALUES (?, ?, ?, ?)",
        {item.ServerID, item.Name, item.Version, item.DeviceContext});
    if (!result)
      return common::Error::wrap("create " + kind_ + " inventory item", std::move(result).error());
    return common::okStatus();
  }

  common::Status DeleteByServerID(Context ctx, const std::string& serverID) override {
    auto result = db_.ExecContext(std::move(ctx), "DELETE FROM " + table_ + " WHERE server_id = ?",
                                  {serverID});
    if (!result) {
      return common::Error::wrap("delete " + kind_ + " inventory for server " + serverID,
                                 std::move(result).error());
    }
    return common::okStatus();
  }

  common::Result<std::vector<Item>> ListByServerID(Context ctx,
                                                   const std::string& serverID) override {
    return query(std::move(ctx), " WHERE server_id = ?", {serverID}, "server " + serverID);
  }

  common::Result<std::map<std::string, std::vector<Item>>>
  ListByServerIDs(Context ctx, const std::vector<std::string>& serverIDs) override {
    std::map<std::string, std::vector<Item>> byServer;
    if (serverIDs.empty()) return byServer;
    std::string placeholders;
    Args args;
    for (const auto& id : serverIDs) {
      placeholders += placeholders.empty() ? "?" : ",?";
      args.emplace_back(id);
    }
    // Ordered by id within a server: the order the one-server read gives through its index.
    auto items =
        query(std::move(ctx), " WHERE server_id IN (" + placeholders + ") ORDER BY server_id, id",
              args, std::to_string(serverIDs.size()) + " servers");
    if (!items) return std::move(items).error();
    for (auto& item : *items) byServer[item.ServerID].push_back(std::move(item));
    return byServer;
  }

  std::unique_ptr<InventoryRepository<Item>> WithTx(Tx& tx) override {
    return std::make_unique<inventoryRepository>(tx, kind_);
  }

 private:
  // Both reads share one column list and scan, so they cannot drift apart.
  common::Result<std::vector<Item>> query(Context ctx, const std::string& clause, const Args& args,
                                          const std::string& whose) {
    std::vector<Item> items;
    auto scanOne = [](RowScanner& scan, Item& item) {
      scan(item.ID)(item.ServerID)(item.Name)(item.Version)(item.DeviceContext);
    };
    auto status = queryAll(
        db_, ctx, "SELECT id, server_id, name, version, device_context FROM " + table_ + clause,
        args, items, scanOne, "scan " + kind_ + " inventory row");
    if (!status) {
      return common::Error::wrap("list " + kind_ + " inventory for " + whose,
                                 std::move(status).error());
    }
    return items;
  }

  DBTX& db_;
  std::string kind_;
  std::string table_;
};

}  // namespace

std::unique_ptr<FirmwareInventoryRepository> NewFirmwareInventoryRepository(DBTX& db) {
  return std::make_unique<inventoryRepository<FirmwareInventoryItem>>(db, "firmware");
}

std::unique_ptr<SoftwareInventoryRepository> NewSoftwareInventoryRepository(DBTX& db) {
  return std::make_unique<inventoryRepository<SoftwareInventoryItem>>(db, "software");
}

}  // namespace fm::database
