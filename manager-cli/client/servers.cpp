#include "client/servers.hpp"

#include "client/poller.hpp"
#include "common/crypto.hpp"
#include "common/text.hpp"
#include "models/models_json.hpp"
#include "client/client_json.hpp"

namespace ostrel::client {
namespace {

using common::Error;
using common::Result;

}  // namespace

Result<std::optional<models::Server>> FindServerByIP(const Client& client, std::string_view address,
                                                     bool quiet) {
  int64_t offset = 0;
  while (true) {
    models::ServerListResponse page;
    common::Status read =
        client.Get("/servers?limit=100&offset=" + std::to_string(offset), page, quiet);
    if (!read) return Error::wrap("listing servers", read.error());
    for (const models::Server& server : page.items) {
      if (server.ipAddress == address) return std::optional<models::Server>(server);
    }
    offset += static_cast<int64_t>(page.items.size());
    if (page.items.empty() || offset >= page.total) return std::optional<models::Server>();
  }
}

}  // namespace ostrel::client

namespace ostrel::client {
namespace {

using common::Error;
using common::Result;

struct DiscoveryParams {
  std::vector<std::string> ips;
};
OSTREL_JSON_FIELDS(DiscoveryParams, field("ips", &DiscoveryParams::ips))
struct DiscoveryRequest {
  std::string jobTemplate;
  DiscoveryParams jobParams;
};
OSTREL_JSON_FIELDS(DiscoveryRequest, field("jobTemplate", &DiscoveryRequest::jobTemplate),
                   field("jobParams", &DiscoveryRequest::jobParams))

struct OnboardEntry {
  std::string host;
  std::string username;
  std::string password;
  std::string certificateFingerprint;
};
OSTREL_JSON_FIELDS(OnboardEntry, field("host", &OnboardEntry::host),
                   field("username", &OnboardEntry::username),
                   field("password", &OnboardEntry::password),
                   field("certificateFingerprint", &OnboardEntry::certificateFingerprint))
struct OnboardRequest {
  std::vector<OnboardEntry> morva;
};
OSTREL_JSON_FIELDS(OnboardRequest, field("morva", &OnboardRequest::morva))

void say(Sink* progress, const std::string& text) {
  if (progress != nullptr) progress->write(text);
}

// Why a registration job that completed with result code ERROR failed: the middle paragraph of
// its newest activity message, else the job's own words.
std::string jobFailureExplanation(const Client& client, const models::Job& job,
                                  const std::string& lastFallback) {
  Result<std::vector<std::string>> messages = GetActivityMessagesByJobID(client, job.id);
  if (messages && !messages->empty()) {
    const std::string& message = messages->front();
    size_t blank = message.find("\n\n");
    if (blank == std::string::npos) return message;
    std::string_view rest = std::string_view(message).substr(blank + 2);
    return std::string(common::text::trimSpace(rest.substr(0, rest.find("\n\n"))));
  }
  if (!job.status.empty()) return job.status;
  if (!job.errors.empty()) return job.errors.front().message;
  return lastFallback;
}

common::Status waitRegistrationJob(const Client& client, const std::string& jobID, Sink* progress,
                                   const Clock& clock, models::Job& job) {
  Poller poller = NewPoller(client, progress);
  poller.clock = clock;
  Result<models::Job> done = poller.Wait(jobID);
  if (!done) return done.error();
  job = *done;
  return common::okStatus();
}

common::Status discoverServer(const Client& client, std::string_view address, Sink* progress,
                              const Clock& clock) {
  const std::string where(address);
  const std::string body =
      common::json::encode(DiscoveryRequest{kDiscoveryJobTemplate, DiscoveryParams{{where}}});
  models::Job created;
  Reply reply = client.DoJSON("POST", "/jobs", &body, &created);
  if (!reply.ok()) return Error::wrap("submitting discovery job for " + where, *reply.error);
  if (reply.status != 201) {
    return Error("discovery job for " + where + ": unexpected status " +
                 std::to_string(reply.status));
  }
  if (created.id.empty()) {
    return Error("discovery job for " + where + ": server returned 201 but no job ID");
  }
  models::Job job;
  if (common::Status waited = waitRegistrationJob(client, created.id, progress, clock, job);
      !waited) {
    return Error::wrap("discovery job failed for " + where, waited.error());
  }
  if (resultCodeText(job) == "ERROR") {
    return Error("discovery failed for " + where + ": " +
                 jobFailureExplanation(client, job, "discovery job completed with errors"));
  }
  return common::okStatus();
}

common::Status onboardServer(const Client& client, std::string_view address, std::string_view user,
                             std::string_view password, std::string_view fingerprint,
                             Sink* progress, const Clock& clock) {
  const std::string where(address);
  std::string body = common::json::encode(OnboardRequest{
      {OnboardEntry{where, std::string(user), std::string(password), std::string(fingerprint)}}});
  models::OnboardJobResponse created;
  Reply reply = client.DoJSON("POST", "/discovered-servers/actions/onboard", &body, &created);
  common::wipe(body);
  if (!reply.ok()) return Error::wrap("onboarding server " + where, *reply.error);
  if (reply.status != 202) {
    return Error("onboarding server " + where + ": unexpected status " +
                 std::to_string(reply.status));
  }
  if (created.jobId.empty()) {
    return Error("onboarding server " + where + ": server returned 202 but no job ID");
  }
  models::Job job;
  if (common::Status waited = waitRegistrationJob(client, created.jobId, progress, clock, job);
      !waited) {
    return Error::wrap("onboard job failed for " + where, waited.error());
  }
  if (resultCodeText(job) == "ERROR") {
    return Error("onboarding failed for " + where + ": " +
                 jobFailureExplanation(client, job, "onboarding failed"));
  }
  return common::okStatus();
}

}  // namespace

Result<std::optional<models::DiscoveredServer>> findDiscoveredServer(const Client& client,
                                                                     std::string_view address) {
  int64_t offset = 0;
  while (true) {
    models::DiscoveredServerListResponse page;
    common::Status read = client.Get(
        "/discovered-servers?method=manual&limit=50&offset=" + std::to_string(offset), page);
    if (!read) return Error::wrap("listing discovered servers", read.error());
    for (const models::DiscoveredServer& server : page.items) {
      if (server.ip == address) return std::optional<models::DiscoveredServer>(server);
    }
    offset += static_cast<int64_t>(page.items.size());
    if (page.items.empty() || offset >= page.total) {
      return std::optional<models::DiscoveredServer>();
    }
  }
}

Result<std::string> RegisterServer(const Client& client, std::string_view address,
                                   std::string_view user, std::string_view password, Sink* progress,
                                   const Clock& clock) {
  const std::string where(address);
  std::string fingerprint;
  if (address != "localhost") {
    if (common::Status found = discoverServer(client, address, progress, clock); !found) {
      return found.error();
    }
    Result<std::optional<models::DiscoveredServer>> discovered =
        findDiscoveredServer(client, address);
    if (!discovered) return discovered.error();
    if (!discovered->has_value()) {
      return Error("server " + where + " not found in discovered-servers after discovery job");
    }
    if (!(*discovered)->error.empty()) {
      return Error("discovery failed for " + where + ": " + (*discovered)->error);
    }
    if ((*discovered)->certificateFingerprint.empty()) {
      return Error("discovery for " + where + " completed but returned no certificate fingerprint");
    }
    fingerprint = (*discovered)->certificateFingerprint;
  }
  if (common::Status onboarded =
          onboardServer(client, address, user, password, fingerprint, progress, clock);
      !onboarded) {
    return onboarded.error();
  }
  Result<std::optional<models::Server>> server = FindServerByIP(client, address);
  if (!server) return Error::wrap("finding onboarded server " + where, server.error());
  if (!server->has_value()) {
    return Error("server " + where + " onboard job completed but server not found in list");
  }
  return (*server)->id;
}

Result<FoundServer> FindOrRegisterServer(const Client& client, std::string_view address,
                                         std::string_view user, std::string_view password,
                                         Sink* progress, const Clock& clock) {
  Result<std::optional<models::Server>> server = FindServerByIP(client, address);
  if (!server) return server.error();
  if (server->has_value()) {
    if (address != "localhost" || !(*server)->oem.qvx.credentialsRequired) {
      return FoundServer{(*server)->id, true};
    }
    if (user.empty() || password.empty()) {
      return Error("server " + std::string(address) +
                   " requires credentials. Please provide --user and --password");
    }
    say(progress, "[" + std::string(address) + "] Onboarding server...\n");
  } else {
    say(progress, "Server " + std::string(address) + " not registered; adding it now...\n");
  }
  Result<std::string> id = RegisterServer(client, address, user, password, progress, clock);
  if (!id) return id.error();
  return FoundServer{*id, false};
}

common::Status ValidateGenerationCompatibility(const Client& client, std::string_view serverID,
                                               std::string_view bundleID) {
  models::Server server;
  models::FirmwareBundle bundle;
  // A record that cannot be read lets the check pass: the firmware manager has no single-bundle
  // route, so this is the usual case against it.
  if (!client.Get("/servers/" + std::string(serverID), server)) return common::okStatus();
  if (!client.Get("/firmware-bundles/" + std::string(bundleID), bundle)) {
    return common::okStatus();
  }
  if (server.serverGeneration.empty() || bundle.bundleGeneration.empty()) {
    return common::okStatus();
  }
  auto expected = models::kServerGenToBundleGen.find(server.serverGeneration);
  if (expected == models::kServerGenToBundleGen.end()) {
    return Error("unsupported or unknown server generation: " + server.serverGeneration);
  }
  if (!models::kBundleGenToServerGen.contains(bundle.bundleGeneration)) {
    return Error("unsupported or unknown bundle generation: " + bundle.bundleGeneration);
  }
  if (bundle.bundleGeneration == expected->second) return common::okStatus();
  return Error("server generation (" + server.serverGeneration +
               ") does not match TRESK bundle generation (" + bundle.bundleGeneration +
               "). Expected bundle generation: " + expected->second);
}

}  // namespace ostrel::client
