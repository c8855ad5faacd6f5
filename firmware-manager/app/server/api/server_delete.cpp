// Removing servers: the single delete answered at once, and the bulk delete run as a job; the log
// folders of deleted servers go to the archive in the background.
#include <thread>

#include "app/server/activity/activity.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/config/config.hpp"
#include "app/server/logger/correlation.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/logger/server_logs.hpp"
#include "common/json_dom.hpp"
#include "common/uuid.hpp"

namespace fm::api {

namespace {

using common::http::Request;
using common::http::Response;
namespace json = common::json;

constexpr std::chrono::minutes kBulkDeleteLimit{10};

void activity(Services& svc, const ActivityParams& params, std::string_view failureLine) {
  if (auto created = CreateActivity(&svc, params); !created) {
    logger::Warn("{}: {}", failureLine, created.error().text());
  }
}

void archiveOne(const std::string& id) {
  if (auto archived = logger::ArchiveServerLogDir(id); !archived) {
    logger::Warn("failed to archive server logs for {}: {}", id, archived.error().text());
  }
}

void cleanupArchives() {
  if (auto cleaned = logger::CleanupOldArchives(); !cleaned) {
    logger::Warn("failed to cleanup old log archives: {}", cleaned.error().text());
  }
}

void deleteServer(Services& svc, Request& request, Response& response) {
  const std::string id = request.pathParam("id");
  auto server = findServerOrRespond(svc, response, id);
  if (!server) return;
  auto active = svc.Servers->FindActiveJobsForServer({}, id);
  if (!active) {
    logger::Error("failed to query active jobs for server {}: {}", id, active.error().text());
    return respondError(response, ApiError::ServerActiveJobsQueryFailed);
  }
  if (!active->empty()) {
    const std::string jobs =
        describeJobOperations(svc.Localization, responseLanguage(response), *active);
    return respondError(response, ApiError::ServerDeleteActiveJobs, {{"jobs", jobs}});
  }
  if (auto deleted = svc.Servers->Delete({}, id); !deleted) {
    logger::Error("failed to delete server {}: {}", id, deleted.error().text());
    return respondError(response, ApiError::ServerDeleteFailed);
  }
  spawnBackground([id] {
    archiveOne(id);
    cleanupArchives();
  });
  response.bodyWriter = nullptr;
  response.body.clear();
  response.status = 204;
}

void executeBulkDelete(const std::string& jobID, const std::vector<std::string>& ids,
                       const std::string& requestID) {
  Services* svcp = services();
  if (svcp == nullptr) return;
  Services& svc = *svcp;
  logger::SetThreadContext(logger::WithRequestID({}, requestID));
  struct Clear {
    ~Clear() { logger::ClearThreadContext(); }
  } clear;
  std::shared_ptr<jobs::Semaphore> slot =
      jobs::installJobEngine(svc).slot(jobs::JobSlot::kDeleteServer);
  slot->acquire();
  struct Release {
    jobs::Semaphore& slot;
    ~Release() { slot.release(); }
  } release{*slot};
  // The job's time counts from when it holds its slot, so a job that waited long still runs.
  std::stop_source limit;
  std::jthread watchdog([&limit](std::stop_token own) {
    if (jobs::systemClock().sleepFor(kBulkDeleteLimit, own)) limit.request_stop();
  });
  const database::Context ctx = limit.get_token();
  if (auto written = svc.Jobs->Update(ctx, jobID,
                                      {{"state", std::string(jobs::kStateRunning)},
                                       {"status", std::string("Processing")},
                                       {"updated_at", jobs::nowLocalRfc3339()}});
      !written) {
    logger::Error("bulk delete: failed to mark job {} running: {}", jobID, written.error().text());
  }
  const std::string jobURI = "/brantis/v1/jobs/" + jobID;
  std::vector<std::pair<std::string, std::string>> failures;
  std::vector<std::string> deleted;
  for (const std::string& id : ids) {
    auto server = svc.Servers->GetByID(ctx, id);
    if (!server) {
      if (server.error().is(database::kErrNoRows)) {
        failures.emplace_back(id, "SERVER_RECORD_NOT_FOUND");
      } else {
        logger::Error("bulk delete: query server id={}: {}", id, server.error().text());
        failures.emplace_back(id, "SERVER_QUERY_FAILED");
      }
      continue;
    }
    ActivityParams base;
    base.ResourceName = server->Name;
    base.AssociatedServerURI =
        server->ResourceURI.empty() ? "/brantis/v1/servers/" + id : server->ResourceURI;
    base.JobURI = jobURI;
    auto with = [&base](std::string key, std::map<std::string, std::string> args = {}) {
      ActivityParams params = base;
      params.ActivityKey = std::move(key);
      params.ActivityArgs = std::move(args);
      return params;
    };
    activity(svc, with("server.delete.in_progress"),
             "Failed to create server delete in-progress activity");
    auto active = svc.Servers->FindActiveJobsForServer(ctx, id);
    if (!active) {
      logger::Error("bulk delete: query active jobs for id={}: {}", id, active.error().text());
      failures.emplace_back(id, "SERVER_ACTIVE_JOBS_QUERY_FAILED");
      activity(svc, with("server.delete.query_jobs_failed"),
               "Failed to create server delete failure activity");
      continue;
    }
    if (!active->empty()) {
      failures.emplace_back(id, "SERVER_DELETE_BLOCKED_BY_JOBS");
      auto operations = encodeJobOperations(*active);
      activity(
          svc,
          with("server.delete.failed", {{"reason", "SERVER_DELETE_ACTIVE_JOBS"},
                                        {"jobs", operations ? *operations : std::string("[]")}}),
          "Failed to create server delete failure activity");
      continue;
    }
    if (auto removed = svc.Servers->Delete(ctx, id); !removed) {
      logger::Error("bulk delete: delete server id={}: {}", id, removed.error().text());
      failures.emplace_back(id, "SERVER_DELETE_FAILED");
      activity(svc, with("server.delete.delete_failed"),
               "Failed to create server delete failure activity");
      continue;
    }
    activity(svc, with("server.delete.success"), "Failed to create server delete success activity");
    deleted.push_back(id);
  }
  if (!deleted.empty()) {
    spawnBackground([deleted] {
      std::vector<std::thread> workers;
      workers.reserve(deleted.size());
      for (const std::string& id : deleted) {
        workers.emplace_back(
            [id] { jobs::runCatchingPanics("log archiving", "", [&id] { archiveOne(id); }); });
      }
      for (auto& worker : workers) worker.join();
      cleanupArchives();
    });
  }
  const size_t d = deleted.size();
  const size_t f = failures.size();
  std::string failureText = "[";
  for (const auto& [id, reason] : failures) {
    if (failureText.size() > 1) failureText += ',';
    failureText += "{\"id\":" + json::encode(id) + ",\"reason\":" + json::encode(reason) + "}";
  }
  failureText += "]";
  database::Changes done;
  done["state"] = std::string(jobs::kStateComplete);
  done["status"] = fmt::format("Delete completed. {} succeeded, {} failed", d, f);
  done["result_code"] = std::string(f > 0 ? "ERROR" : "SUCCESS");
  done["results"] = "{\"deleted\":" + std::to_string(d) + ",\"failed\":" + std::to_string(f) +
                    ",\"failures\":" + failureText + "}";
  done["updated_at"] = jobs::nowLocalRfc3339();
  if (auto written = svc.Jobs->Update(ctx, jobID, done); !written) {
    logger::Error("bulk delete: failed to finalize job {}: {}", jobID, written.error().text());
  }
  ActivityParams closing;
  closing.ResourceName = "Server delete";
  closing.JobURI = jobURI;
  if (f > 0) {
    std::vector<FailureEntry> entries;
    for (const auto& [id, reason] : failures) entries.push_back({reason, id, ""});
    closing.ActivityKey = "server.delete.bulk_partial";
    closing.ActivityArgs = {{"succeeded", std::to_string(d)},
                            {"failed", std::to_string(f)},
                            {"details", buildFailureDetails(&svc, entries, false)}};
  } else {
    closing.ActivityKey = "server.delete.bulk_success";
    closing.ActivityArgs = {{"deleted", std::to_string(d)}};
  }
  activity(svc, closing, "Failed to create bulk delete activity");
  logger::Info("bulk delete job={} complete: deleted={} failed={}", jobID, d, f);
}

void bulkDelete(Services& svc, Request& request, Response& response) {
  auto doc = json::Document::parse(request.body);
  auto invalid = [&] { respondError(response, ApiError::RequestBodyInvalid); };
  if (!doc || !doc->root().isObject()) return invalid();
  json::View list = doc->root().memberFold("serverIds");
  std::vector<std::string> ids;
  if (list.exists() && !list.isNull()) {
    if (!list.isArray()) return invalid();
    for (size_t i = 0; i < list.size(); ++i) {
      auto id = list.element(i).string();
      if (!id) return invalid();
      ids.emplace_back(*id);
    }
  }
  if (ids.empty()) {
    return respondError(response, ApiError::ServerIdsArrayEmpty);
  }
  const std::string id = common::newUuid();
  const std::string now = jobs::nowLocalRfc3339();
  database::Job job;
  job.ID = id;
  job.Type = "brantis/job";
  job.ResourceURI = "/brantis/v1/jobs/" + id;
  job.Name = "Server Bulk Delete";
  job.Generation = 1;
  job.DeleteOnComplete = 0;
  job.Internal = 0;
  job.Cancellable = 0;
  job.CreatedAt = job.UpdatedAt = now;
  job.State = std::string(jobs::kStatePending);
  job.Status = "Initializing";
  job.StatusDetails = "{}";
  job.Results = "{}";
  if (auto created = svc.Jobs->Create({}, job); !created) {
    logger::Error("bulk delete: failed to create job: {}", created.error().text());
    return respondError(response, ApiError::ServerBulkDeleteJobCreateFailed);
  }
  spawnBackground(
      [id, ids, requestID = request.value(kRequestIDKey)] {
        executeBulkDelete(id, ids, requestID);
      },
      id);
  const std::string uri = "/brantis/v1/jobs/" + id;
  response.headers.set("Location", uri);
  respondJSON(response, 202,
              json::RawJson{"{\"jobId\":" + json::encode(id) +
                            ",\"resourceUri\":" + json::encode(uri) + "}"});
}

}  // namespace

void registerServerRoutes(common::http::Router& router, Services& services) {
  Services* svc = &services;
  registerServerRoutesReadSide(router, services);
  registerOnboardingRoutes(router, services);
  router.post("/bulk-delete", [svc](Request& q, Response& r) { bulkDelete(*svc, q, r); });
  router.del("/{id}", [svc](Request& q, Response& r) { deleteServer(*svc, q, r); });
}

}  // namespace fm::api
