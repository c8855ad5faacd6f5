// The jobs resource of the public API: list, read, create, update and cancel job records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/server/api/routes.hpp"
#include "common/json.hpp"

namespace fm::api {

struct JobErrorRecord {
  std::string code;
  std::string message;
  std::string timestamp;
};
OSTREL_JSON_FIELDS(JobErrorRecord, field("code", &JobErrorRecord::code),
                   field("message", &JobErrorRecord::message),
                   field("timestamp", &JobErrorRecord::timestamp, omitEmpty))

struct JobResource {
  std::string id;
  std::string type;
};
OSTREL_JSON_FIELDS(JobResource, field("id", &JobResource::id), field("type", &JobResource::type))

struct JobResponse {
  std::string id;
  std::string type;
  std::string name;
  std::string parentJobId;
  std::string resourceUri;
  std::string state;
  std::string status;
  std::string jobTemplate;
  int64_t generation = 1;
  bool deleteOnComplete = false;
  bool cancellable = true;
  std::string createdAt;
  std::string updatedAt;
  std::optional<JobResource> resource;
  common::json::RawJson resultCode{"{}"};
  common::json::RawJson results{"{}"};
  common::json::RawJson data;
  common::json::RawJson jobParams;
  common::json::RawJson statusDetails{"{}"};
  std::vector<JobErrorRecord> errorDetails;
};
OSTREL_JSON_FIELDS(JobResponse, field("id", &JobResponse::id), field("type", &JobResponse::type),
                   field("name", &JobResponse::name),
                   field("parentJobId", &JobResponse::parentJobId, omitEmpty),
                   field("resourceUri", &JobResponse::resourceUri, omitEmpty),
                   field("state", &JobResponse::state, omitEmpty),
                   field("status", &JobResponse::status, omitEmpty),
                   field("jobTemplate", &JobResponse::jobTemplate, omitEmpty),
                   field("generation", &JobResponse::generation),
                   field("deleteOnComplete", &JobResponse::deleteOnComplete),
                   field("cancellable", &JobResponse::cancellable),
                   field("createdAt", &JobResponse::createdAt, omitEmpty),
                   field("updatedAt", &JobResponse::updatedAt, omitEmpty),
                   field("resource", &JobResponse::resource, omitEmpty),
                   field("resultCode", &JobResponse::resultCode),
                   field("results", &JobResponse::results),
                   field("data", &JobResponse::data, omitEmpty),
                   field("jobParams", &JobResponse::jobParams, omitEmpty),
                   field("statusDetails", &JobResponse::statusDetails),
                   field("errorDetails", &JobResponse::errorDetails, omitEmpty))

JobResponse convertJobToAPI(const database::Job& job);

// Largest page the list answers; larger requests are cut to it.
inline constexpr int64_t kMaxJobPageSize = 1000;
// Largest create body accepted.
inline constexpr size_t kMaxJobRequestBody = 1048576;

// The /jobs route group (also installs the job engine as the record's executor).
RouteGroup jobsRouteGroup();
void registerJobRoutes(common::http::Router& router, Services& services);

}  // namespace fm::api
