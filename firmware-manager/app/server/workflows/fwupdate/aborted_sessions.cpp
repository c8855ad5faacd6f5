#include "app/server/workflows/fwupdate/aborted_sessions.hpp"

#include "app/server/deps/adapter_environment.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/morvaadapter/factory.hpp"

namespace fm::fwupdate {

namespace {

constexpr int64_t kPage = 200;
constexpr std::string_view kServerResource = "brantis/server";

}  // namespace

common::Result<std::set<std::string>> serversOfUnfinishedJobs(WorkflowDeps& services) {
  std::set<std::string> servers;
  if (services.Jobs == nullptr) return servers;
  for (int64_t offset = 0;; offset += kPage) {
    auto page = services.Jobs->List({},
                                    "state in ('PENDING','RUNNING','STALLED') and "
                                    "resourcetype eq 'brantis/server'",
                                    "", kPage, offset);
    if (!page) return common::Error::wrap("listing unfinished jobs", page.error());
    for (const database::Job& job : page->Items) {
      if (job.ResourceType.value_or("") == kServerResource && job.ResourceID &&
          !job.ResourceID->empty()) {
        servers.insert(*job.ResourceID);
      }
    }
    if (static_cast<int64_t>(page->Items.size()) < kPage) return servers;
  }
}

int logoutAbortedSessions(const std::stop_token& stop, WorkflowDeps& services,
                          const std::set<std::string>& serverIDs,
                          const SessionAdapterFactory& makeAdapter) {
  if (services.Servers == nullptr || !makeAdapter) return 0;
  int loggedOut = 0;
  for (const std::string& id : serverIDs) {
    auto server = services.Servers->GetByID({}, id);
    if (!server || !server->MorvaIP || server->MorvaIP->empty()) continue;
    const std::string& address = *server->MorvaIP;
    morvaadapter::models::AdapterConfig config;
    config.MORVAIPAddress = address;
    const bool local = address == "localhost" || address == "127.0.0.1";
    config.Mode =
        local ? morvaadapter::models::NodeMode::kLocal : morvaadapter::models::NodeMode::kRemote;
    config.CertificateFingerprint = server->CertificateFingerprint.value_or("");
    config.MORVAType = server->MorvaType.value_or("");
    config.NoAppToken = true;
    auto adapter = makeAdapter(config, id);
    if (!adapter) {
      logger::Warn("[Server: {}] Cannot log out the session of an aborted job: {}", id,
                   adapter.error().text());
      continue;
    }
    morvaadapter::OperationResult out =
        (*adapter)->DisconnectNode(morvaadapter::models::Context(stop));
    if (out.StatusCode != 0) {
      logger::Warn("[Server: {}] Logging out the session of an aborted job failed: {}", id,
                   out.Message);
      continue;
    }
    logger::Info("[Server: {}] Logged out the controller session of an aborted job", id);
    ++loggedOut;
  }
  return loggedOut;
}

SessionAdapterFactory defaultSessionAdapterFactory(const morvaadapter::Environment& env) {
  return [env = &env](morvaadapter::models::AdapterConfig& config, const std::string& serverID) {
    morvaadapter::ApplyServerLogDir(env->settings, config, serverID, config.MORVAIPAddress);
    return env->makeAdapter(config);
  };
}

}  // namespace fm::fwupdate
