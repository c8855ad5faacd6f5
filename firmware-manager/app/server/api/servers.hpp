// The server resource of the public API: list, read, credential update, onboarding, deletion, and
// the discovered-controller listing and onboarding; plus the JSON form of a server.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/api/filter.hpp"
#include "app/server/api/routes.hpp"
#include "app/server/deps/adapter_environment.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/morvaadapter/inventory.hpp"
#include "app/server/workflows/discovery_job.hpp"
#include "app/server/workflows/onboarding_job.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace fm::api {

// ---- servers JSON and the read side

// Property paths of server filters (lower case) to their columns.
const FilterProperties& serverFilterProperties();

// The server's JSON object text (members sorted by key), without inventories.
std::string convertServerModelToAPI(const database::Server& server, bool includeAnalysis);
std::string convertFirmwareInventoryToAPI(const std::vector<database::FirmwareInventoryItem>& rows);
std::string convertSoftwareInventoryToAPI(const std::vector<database::SoftwareInventoryItem>& rows);

// The stored server of `id`; answers 404 or 500 itself and gives nothing then.
std::optional<database::Server>
findServerOrRespond(Services& services, common::http::Response& response, const std::string& id);

// "KYR_10".."KYR_13" or "".
std::string normalizeServerGeneration(std::string_view text);

struct ServerSort {
  std::string key;
  std::string direction;
};
common::Result<ServerSort> parseServerSort(std::string_view text);

// ---- route groups

void registerServerRoutes(common::http::Router& router, Services& services);
void registerDiscoveredServerRoutes(common::http::Router& router, Services& services);
// The pieces the two groups are made of.
void registerServerRoutesReadSide(common::http::Router& router, Services& services);
void registerOnboardingRoutes(common::http::Router& router, Services& services);
void registerDiscoveredOnboardRoute(common::http::Router& router, Services& services);

}  // namespace fm::api
