#include "app/server/workflows/fwupdate/refresh.hpp"

#include "app/server/deps/workflow_deps.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/record.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/morvaadapter/inventory.hpp"
#include "common/text.hpp"

namespace fm::fwupdate {

using database::nullIfEmpty;

namespace {

template <class Row, class Item>
void replaceInventory(database::InventoryRepository<Row>* repository, std::stop_token ctx,
                      const std::string& serverID, const common::Result<std::vector<Item>>& fetched,
                      std::string_view kind, std::string_view Kind) {
  if (!fetched) {
    logger::Warn("[Server: {}] Failed to refresh {} inventory after update: {}", serverID, kind,
                 fetched.error().text());
    return;
  }
  if (fetched->empty()) {
    logger::Warn("[Server: {}] {} inventory refresh returned no items - keeping existing inventory",
                 serverID, Kind);
    return;
  }
  auto stored = database::WithTransaction(ctx, [&](database::Tx& tx) -> common::Status {
    auto repo = repository->WithTx(tx);
    if (auto cleared = repo->DeleteByServerID(ctx, serverID); !cleared) {
      return cleared.error().wrap(fmt::format("clear {} inventory", kind));
    }
    for (const auto& item : *fetched) {
      Row row;
      row.ServerID = serverID;
      row.Name = nullIfEmpty(item.Name);
      row.Version = nullIfEmpty(item.Version);
      row.DeviceContext = nullIfEmpty(item.DeviceContext);
      if (auto created = repo->Create(ctx, row); !created) {
        return created.error().wrap(
            fmt::format("store {} inventory item {}", kind, common::text::quote(item.Name)));
      }
    }
    return common::okStatus();
  });
  if (!stored) {
    logger::Warn(
        "[Server: {}] Failed to refresh {} inventory after update, previous inventory retained: {}",
        serverID, kind, stored.error().text());
    return;
  }
  logger::Info("[Server: {}] Refreshed {} inventory after update: {} item(s) stored", serverID,
               kind, fetched->size());
}

}  // namespace

void refreshFirmwareInventory(WorkflowDeps* services, const common::Context& ctx,
                              const std::string& serverID, morvaadapter::MORVAAdapter& adapter) {
  if (services == nullptr || services->FirmwareInventory == nullptr) return;
  replaceInventory(services->FirmwareInventory, ctx.stopToken(), serverID,
                   morvaadapter::FetchFirmwareInventory(ctx, adapter), "firmware", "Firmware");
}

void refreshSoftwareInventory(WorkflowDeps* services, const common::Context& ctx,
                              const std::string& serverID, morvaadapter::MORVAAdapter& adapter) {
  if (services == nullptr || services->SoftwareInventory == nullptr) return;
  replaceInventory(services->SoftwareInventory, ctx.stopToken(), serverID,
                   morvaadapter::FetchSoftwareInventory(ctx, adapter), "software", "Software");
}

}  // namespace fm::fwupdate
