// Onboarding's requests: the batch of controllers and the discovered controllers, each answered
// with its parent job, whose routine (app/server/workflows/onboarding_job.cpp) makes the children.
#include <optional>

#include "app/server/activity/activity.hpp"
#include "app/server/api/controller_address.hpp"
#include "app/server/api/jobs.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/config/config.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/database/db.hpp"
#include "app/server/database/record.hpp"
#include "app/server/jobs/job_service.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/morvaadapter/adapter_logger.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::api {

namespace {

using common::http::Request;
using common::http::Response;
namespace json = common::json;

int setting(int value, int fallback) { return value < 1 ? fallback : value; }

std::string jsonText(std::string_view value) { return json::encode(std::string(value)); }

bool isLocalExact(std::string_view ip) { return ip == "localhost" || ip == "127.0.0.1"; }

common::Result<database::Job> newParentJob(Services& svc, std::string_view name,
                                           std::string_view status, size_t count,
                                           const std::string& details) {
  jobs::NewJob job;
  job.name = std::string(name);
  job.resourceType = "brantis/server";
  job.params = "{\"serverCount\":" + std::to_string(count) + "}";
  job.status = std::string(status);
  job.statusDetails = details;
  job.results = std::nullopt;
  job.deleteOnComplete = std::nullopt;
  job.internal = std::nullopt;
  return jobs::JobService(svc).store(std::move(job));
}

void accepted(Response& response, const std::string& jobID) {
  const std::string uri = "/brantis/v1/jobs/" + jobID;
  response.headers.set("Location", uri);
  respondJSON(
      response, 202,
      json::RawJson{"{\"jobId\":" + jsonText(jobID) + ",\"resourceUri\":" + jsonText(uri) + "}"});
}

// The limit on servers onboarded or being onboarded; answers itself and gives false when refused.
bool withinOnboardLimit(Services& svc, Response& response, size_t requested) {
  const int limit = setting(svc.Settings.Jobs.MaxOnboardedServers, 20);
  auto onboarded = svc.Servers->Count({}, "last_fw_status = ?", {std::string("onboarded")});
  if (!onboarded) logger::Error("failed to count onboarded servers: {}", onboarded.error().text());
  auto inFlight =
      onboarded ? svc.Jobs->SumActiveOnboardingServerCount({}) : common::Result<int64_t>(0);
  if (onboarded && !inFlight)
    logger::Error("failed to count in-flight onboarding servers: {}", inFlight.error().text());
  if (!onboarded || !inFlight) {
    respondError(response, ApiError::ServerLimitCheckFailed);
    return false;
  }
  if (*onboarded + *inFlight + static_cast<int64_t>(requested) > limit) {
    respondError(response, ApiError::ServerOnboardLimitExceeded,
                 {{"limit", std::to_string(limit)}});
    return false;
  }
  return true;
}

// The body's non-empty "morva" array (in the returned document), or the 400 already answered.
std::optional<json::Document> morvaList(const Request& request, Response& response) {
  auto doc = json::Document::parse(request.body);
  if (!doc || !doc->root().isObject()) {
    respondError(response, ApiError::RequestBodyInvalid);
    return std::nullopt;
  }
  json::View list = doc->root().member("morva");
  if (!list.isArray() || list.size() == 0) {
    respondError(response, ApiError::ServerMorvaArrayEmpty);
    return std::nullopt;
  }
  return std::move(*doc);
}

// ---- POST /servers

void createServers(Services& svc, Request& request, Response& response) {
  auto doc = morvaList(request, response);
  if (!doc) return;
  json::View list = doc->root().member("morva");
  std::vector<workflows::serverEntry> entries;
  for (size_t i = 0; i < list.size(); ++i) {
    json::View item = list.element(i);
    const std::string index = std::to_string(i);
    if (!item.isObject()) {
      respondError(response, ApiError::ServerMorvaEntryFormatInvalid, {{"index", index}});
      return;
    }
    const std::string ip(item.member("ip").string().value_or(""));
    const std::string user(item.member("username").string().value_or(""));
    const std::string password(item.member("password").string().value_or(""));
    if (ip.empty() || (!isLocalExact(ip) && (user.empty() || password.empty()))) {
      respondError(response, ApiError::ServerMorvaIpRequired, {{"index", index}});
      return;
    }
    if (!isValidControllerAddress(ip)) {
      respondError(response, ApiError::ServerMorvaAddressInvalid,
                   {{"index", index}, {"field", "ip"}});
      return;
    }
    std::string name(item.member("name").string().value_or(""));
    if (name.empty()) name = ip;
    entries.push_back({ip, user, password, name, "", ""});
  }
  const int batch = setting(svc.Settings.Jobs.OnboardingBatchSize, 10);
  if (static_cast<int64_t>(entries.size()) > batch) {
    respondError(response, ApiError::ServerBatchSizeExceeded, {{"limit", std::to_string(batch)}});
    return;
  }
  if (!withinOnboardLimit(svc, response, entries.size())) return;
  const std::string n = std::to_string(entries.size());
  auto parent = newParentJob(
      svc, "Server Onboarding", "Initializing server onboarding", entries.size(),
      "{\"childJobs\":[],\"completed\":0,\"failed\":0,\"succeeded\":0,\"totalServers\":" + n + "}");
  if (!parent) {
    logger::Error("failed to create onboarding parent job: {}", parent.error().text());
    respondError(response, ApiError::ServerOnboardingJobCreateFailed);
    return;
  }
  const std::string parentID = parent->ID;
  workflows::spawnBackground(
      [&svc, parentID, entries, requestID = request.value(kRequestIDKey)] {
        workflows::executeBulkServerOnboarding(svc, parentID, entries, requestID);
      },
      svc.Jobs, parentID);
  accepted(response, parentID);
}

// ---- POST /discovered-servers/actions/onboard

void localhostOnboard(Services& svc, Response& response, const std::string& user,
                      const std::string& password, const std::string& requestID);

void onboardDiscovered(Services& svc, Request& request, Response& response) {
  auto doc = morvaList(request, response);
  if (!doc) return;
  json::View list = doc->root().member("morva");
  std::vector<workflows::onboardEntry> entries;
  for (size_t i = 0; i < list.size(); ++i) {
    json::View item = list.element(i);
    const localization::Args index = {{"index", std::to_string(i)}};
    if (!item.isObject()) {
      respondError(response, ApiError::ServerMorvaEntryFormatInvalid, index);
      return;
    }
    workflows::onboardEntry entry;
    entry.Host = std::string(item.member("host").string().value_or(""));
    entry.Username = std::string(item.member("username").string().value_or(""));
    entry.Password = std::string(item.member("password").string().value_or(""));
    entry.CertificateFingerprint =
        std::string(item.member("certificateFingerprint").string().value_or(""));
    std::optional<ApiError> refused;
    localization::Args args = index;
    if (entry.Host.empty()) {
      refused = ApiError::DiscoveredMorvaHostRequired;
    } else if (!isValidControllerAddress(entry.Host)) {
      refused = ApiError::DiscoveredMorvaAddressInvalid;
      args["field"] = "host";
    } else if (entry.Username.empty() || entry.Password.empty()) {
      refused = ApiError::DiscoveredMorvaCredentialsRequired;
    } else if (entry.CertificateFingerprint.empty() &&
               !common::text::equalsIgnoreCase(entry.Host, "localhost") &&
               entry.Host != "127.0.0.1") {
      refused = ApiError::DiscoveredMorvaFingerprintRequired;
    }
    if (refused) {
      respondError(response, *refused, args);
      return;
    }
    entries.push_back(std::move(entry));
  }
  const std::string requestID = request.value(kRequestIDKey);
  if (entries.size() == 1 && (common::text::equalsIgnoreCase(entries[0].Host, "localhost") ||
                              entries[0].Host == "127.0.0.1")) {
    return localhostOnboard(svc, response, entries[0].Username, entries[0].Password, requestID);
  }
  if (!withinOnboardLimit(svc, response, entries.size())) return;
  auto parent = newParentJob(
      svc, "Onboard Discovered Servers", "Initializing discovered server onboarding",
      entries.size(),
      "{\"childJobs\":[],\"completed\":0,\"failed\":0,\"failures\":[],\"succeeded\":0,\"totalServers\":" +
          std::to_string(entries.size()) + ",\"validated\":0}");
  if (!parent) {
    logger::Error("failed to create discovered-onboard parent job: {}", parent.error().text());
    respondError(response, ApiError::ServerOnboardingJobCreateFailed);
    return;
  }
  const std::string parentID = parent->ID;
  workflows::spawnBackground(
      [&svc, parentID, entries, requestID] {
        workflows::executeDiscoveredOnboarding(svc, parentID, entries, requestID);
      },
      svc.Jobs, parentID);
  accepted(response, parentID);
}

// The local server named alone in a discovered-server request: detect its controller, store the
// credentials, queue a Localhost Onboard job.
void localhostOnboard(Services& svc, Response& response, const std::string& user,
                      const std::string& password, const std::string& requestID) {
  auto log = morvaadapter::NewAdapterLogger("localhost");
  auto detected = morvaadapter::LocalhostDetectMORVA({}, svc.Adapter, log);
  (void)log->Close();
  if (!detected) {
    struct Refusal {
      ApiError error;
      const char* activityKey;
    };
    Refusal refusal{ApiError::ServerLocalhostDetectFailed, "localhost.add.detect_failed"};
    if (detected.error().is(morvaadapter::ErrDrellDriverMissing)) {
      refusal = {ApiError::ServerDrellNotFound, "localhost.add.drell_missing"};
    } else if (detected.error().is(morvaadapter::ErrNoMorvaDetected)) {
      refusal = {ApiError::ServerMorvaNotFound, "localhost.add.no_morva"};
    } else if (detected.error().is(morvaadapter::ErrMorvaGenerationUnsupported)) {
      refusal = {ApiError::ServerMorvaUnsupported, "localhost.add.unsupported_morva_version"};
    } else {
      logger::Error("localhost detect failed: {}", detected.error().text());
    }
    respondError(response, refusal.error);
    if (auto created = activity::CreateActivity(
            &svc, activity::jobActivityParams("localhost", "", refusal.activityKey, {},
                                              "/brantis/v1/servers/localhost"));
        !created) {
      logger::Warn("{}: {}", "failed to create localhost onboard activity", created.error().text());
    }
    return;
  }
  auto record = svc.Servers->FindByMorvaIP({}, "localhost");
  if (!record && !record.error().is(database::kErrNoRows)) {
    logger::Error("failed to query localhost server record: {}", record.error().text());
    return respondError(response, ApiError::ServerLocalhostQueryFailed);
  }
  auto encryptedUser = crypto::Encrypt(user, svc.DEK);
  if (!encryptedUser) logger::Error("failed to encrypt username: {}", encryptedUser.error().text());
  auto encryptedPassword = encryptedUser ? crypto::Encrypt(password, svc.DEK) : encryptedUser;
  if (encryptedUser && !encryptedPassword)
    logger::Error("failed to encrypt password: {}", encryptedPassword.error().text());
  if (!encryptedUser || !encryptedPassword) {
    return respondError(response, ApiError::ServerCredentialsEncryptFailed);
  }
  std::string params = "{\"password\":" + jsonText(*encryptedPassword) +
                       ",\"username\":" + jsonText(*encryptedUser) + "}";
  std::string resourceID = "localhost";
  if (record) {
    if (record->CredentialsRequired && *record->CredentialsRequired == 0) {
      return respondError(response, ApiError::ServerAlreadyOnboarded);
    }
    if (auto written = svc.Servers->Update({}, record->ID,
                                           {{"morva_uname", *encryptedUser},
                                            {"morva_password", *encryptedPassword},
                                            {"updated_at", jobs::nowLocalRfc3339()}});
        !written) {
      logger::Error("failed to update localhost server credentials: {}", written.error().text());
      return respondError(response, ApiError::ServerCredentialsStoreFailed);
    }
    params = "{}";
    resourceID = record->ID;
  }
  jobs::NewJob job;
  job.name = "LocalhostOnboard.New";
  job.resourceID = resourceID;
  job.resourceType = "brantis/server";
  job.templateID = std::string(jobs::kTemplateLocalhostOnboard);
  job.status = "Queued for localhost onboard";
  job.params = params;
  job.internal = 1;
  job.cancellable = 0;
  auto created = jobs::JobService(svc).create(std::move(job), requestID);
  if (!created) {
    logger::Error("failed to create localhost onboard job: {}", created.error().text());
    return respondError(response, ApiError::ServerOnboardJobCreateFailed);
  }
  accepted(response, created->ID);
}

}  // namespace

void registerOnboardingRoutes(common::http::Router& router, Services& services) {
  Services* svc = &services;
  router.post("", [svc](Request& q, Response& r) { createServers(*svc, q, r); },
              {.name = "createServers"});
}

void registerDiscoveredOnboardRoute(common::http::Router& router, Services& services) {
  Services* svc = &services;
  router.post("/actions/onboard", [svc](Request& q, Response& r) { onboardDiscovered(*svc, q, r); },
              {.name = "onboardDiscovered"});
}

}  // namespace fm::api
