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

struct ServerIDCheck {
  std::string key;  // empty: valid
  std::map<std::string, std::string> args;
  std::string error;
};
ServerIDCheck validateServerIDComponents(std::string_view productID, std::string_view serial);

// ---- replaceable controller operations

// Settings and adapter maker of the controller functions (tests install a fake maker).

// Logs in, reads identity and inventories (replaceable in tests).
using OnboardFunc = std::function<common::Result<morvaadapter::Onboarded>(
    morvaadapter::models::Context, const morvaadapter::Target&,
    std::shared_ptr<morvaadapter::models::Logger>)>;
OnboardFunc& onboardServerFunc();

// ---- onboarding

struct serverEntry {
  std::string MorvaIP;
  std::string Username;
  std::string Password;
  std::string ServerName;
  std::string MORVAType;
  std::string CertificateFingerprint;
};

// Queues a child onboarding job for its slot; it gets a thread of its own once a place is free:
// (child id, parent id, request id, entry).
using StartOnboardingFunc = std::function<void(const std::string&, const std::string&,
                                               const std::string&, const serverEntry&)>;
StartOnboardingFunc& startServerOnboardingFunc();
// Threads running child onboarding jobs now; a child waiting for its slot has none.
int onboardingJobThreads();

// Runs one child onboarding job to its end on the calling thread, waiting there for its slot.
void executeServerOnboardingJob(const std::string& childID, const std::string& parentID,
                                const std::string& requestID, const serverEntry& entry);
// Rolls the children's outcomes into the parent; serialised per parent.
void updateParentOnboardingProgress(const std::string& parentID, const std::string& requestID);
void executeBulkServerOnboarding(const std::string& parentID,
                                 const std::vector<serverEntry>& entries,
                                 const std::string& requestID);
struct onboardEntry {
  std::string Host;
  std::string Username;
  std::string Password;
  std::string CertificateFingerprint;
};
void executeDiscoveredOnboarding(const std::string& parentID,
                                 const std::vector<onboardEntry>& entries,
                                 const std::string& requestID);

// Waits until every onboarding, deletion and archive thread started so far has ended (tests and
// shutdown of tests).
void waitForBackgroundWork();

// ---- route groups

void registerServerRoutes(common::http::Router& router, Services& services);
void registerDiscoveredServerRoutes(common::http::Router& router, Services& services);
// The pieces the two groups are made of.
void registerServerRoutesReadSide(common::http::Router& router, Services& services);
void registerOnboardingRoutes(common::http::Router& router, Services& services);
void registerDiscoveredOnboardRoute(common::http::Router& router, Services& services);

// Runs `work` on a thread of its own, counted for waitForBackgroundWork; should it throw, the
// exception is logged and `jobID` (when given) marked ERROR.
void spawnBackground(std::function<void()> work, std::string jobID = {});

}  // namespace fm::api
