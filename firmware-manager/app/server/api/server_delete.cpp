// Removing servers: the single delete answered at once, and the bulk delete accepted as a job
// that runs in the background.
#include <thread>

#include "app/server/activity/activity.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/workflows/bulk_delete.hpp"
#include "app/server/config/config.hpp"
#include "app/server/jobs/job_service.hpp"
#include "app/server/logger/correlation.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/logger/server_logs.hpp"
#include "common/json_dom.hpp"

namespace fm::api {

namespace {

using common::http::Request;
using common::http::Response;
namespace json = common::json;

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
        activity::describeJobOperations(svc.Localization, responseLanguage(response), *active);
    return respondError(response, ApiError::ServerDeleteActiveJobs, {{"jobs", jobs}});
  }
  if (auto deleted = svc.Servers->Delete({}, id); !deleted) {
    logger::Error("failed to delete server {}: {}", id, deleted.error().text());
    return respondError(response, ApiError::ServerDeleteFailed);
  }
  workflows::spawnBackground([id] {
    workflows::archiveOne(id);
    workflows::cleanupArchives();
  });
  response.bodyWriter = nullptr;
  response.body.clear();
  response.status = 204;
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
  jobs::NewJob job;
  job.name = "Server Bulk Delete";
  job.cancellable = 0;
  // The delete runs in its own slot outside the engine: the row is only stored.
  auto created = jobs::JobService(svc).store(std::move(job));
  if (!created) {
    logger::Error("bulk delete: failed to create job: {}", created.error().text());
    return respondError(response, ApiError::ServerBulkDeleteJobCreateFailed);
  }
  const std::string id = created->ID;
  std::shared_ptr<jobs::Semaphore> slot = svc.JobEngine->slot(jobs::JobSlot::kDeleteServer);
  workflows::spawnBackground(
      [&svc, slot, id, ids, requestID = request.value(kRequestIDKey)] {
        workflows::executeBulkDelete(
            svc, *slot,
            [](std::function<void()> work) { workflows::spawnBackground(std::move(work)); }, id,
            ids, requestID);
      },
      svc.Jobs, id);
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
  router.post("/bulk-delete", [svc](Request& q, Response& r) { bulkDelete(*svc, q, r); },
              {.name = "bulkDelete"});
  router.del("/{id}", [svc](Request& q, Response& r) { deleteServer(*svc, q, r); },
             {.name = "deleteServer"});
}

}  // namespace fm::api
