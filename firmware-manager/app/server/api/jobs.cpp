/*
 * Implements the public /jobs routes: list, create, read, update and cancel. Handlers load a job,
 * check the request against its stored state, write a set of column changes and read the row
 * again, so the reply shows what was stored. Creation goes through JobService instead, which first
 * admits or refuses the job. Replies that carry a job are built by convertJobToAPI, which turns
 * nullable columns into plain fields and JSON columns into sorted JSON. Helpers that take the
 * response answer failures themselves, so an empty result from them means the handler must simply
 * return.
 */
#include "app/server/api/jobs.hpp"

#include "app/server/activity/activity.hpp"
#include "app/server/workflows/custom_build.hpp"
#include "app/server/workflows/onboarding_job.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/config/config.hpp"
#include "app/server/database/record.hpp"
#include "app/server/jobs/admission.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/jobs/job_service.hpp"
#include "app/server/logger/logger.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::api {

using database::nullIfEmpty;

namespace {

using common::http::Request;
using common::http::Response;
namespace json = common::json;

// Body of POST /jobs. Text fields left out arrive empty and are stored as NULL by newJob.
struct CreateJobRequest {
  std::string parentJobId;
  std::string jobTemplate;
  std::string resourceType;
  std::string resourceId;
  // Raw text, because its shape depends on the template. decodeCreateJob checks that it is an
  // object or absent.
  json::RawJson jobParams;
};
OSTREL_JSON_FIELDS(CreateJobRequest, field("parentJobId", &CreateJobRequest::parentJobId),
                   field("jobTemplate", &CreateJobRequest::jobTemplate),
                   field("resourceType", &CreateJobRequest::resourceType),
                   field("resourceId", &CreateJobRequest::resourceId),
                   field("jobParams", &CreateJobRequest::jobParams))

struct UpdateJobRequest {
  // Body of PATCH /jobs/{id}. An empty or absent field means "leave as it is", so a caller sends
  // just what changed.
  std::string state;
  // 0 also stands for a field left out, so progress is written from 1 upwards.
  int64_t percentComplete = 0;
  std::vector<JobErrorRecord> errorDetails;
  json::RawJson results;
  std::string status;
  json::RawJson statusDetails;
};
OSTREL_JSON_FIELDS(UpdateJobRequest, field("state", &UpdateJobRequest::state),
                   field("percentComplete", &UpdateJobRequest::percentComplete),
                   field("errorDetails", &UpdateJobRequest::errorDetails),
                   field("results", &UpdateJobRequest::results),
                   field("status", &UpdateJobRequest::status),
                   field("statusDetails", &UpdateJobRequest::statusDetails))

struct JobList {
  // `count` is the number of items in this page and `total` the count the store reports for the
  // whole listing.
  int64_t count = 0;
  std::vector<JobResponse> items;
  int64_t offset = 0;
  int64_t total = 0;
};
OSTREL_JSON_FIELDS(JobList, field("count", &JobList::count), field("items", &JobList::items),
                   field("offset", &JobList::offset), field("total", &JobList::total))

const json::EncodeOptions kSorted{.indent = {}, .escapeHtml = false, .sortKeys = true};

// True for the three ways a JSON column says "nothing": NULL, empty text or the bare literal
// passed in, "{}" or "[]". The comparison is exact, so "{ }" goes on to the parser.
bool emptyLiteral(const std::optional<std::string>& column, std::string_view empty) {
  return !column || column->empty() || *column == empty;
}

// A stored JSON object column as a document, nullopt when absent, empty or unreadable.
std::optional<json::Document> objectColumn(const std::optional<std::string>& column,
                                           std::string_view what, const std::string& jobID) {
  // An empty column is normal and gives nullopt silently. One that cannot be read is logged and
  // then treated the same way, so a single bad column does not make the whole job unreadable.
  if (emptyLiteral(column, "{}")) return std::nullopt;
  auto doc = json::Document::parseObject(*column, "not an object");
  if (!doc) {
    logger::Warn("failed to unmarshal {} for job {}: {}", what, jobID, doc.error().text());
    return std::nullopt;
  }
  return std::move(*doc);
}

void jobNotFound(Response& response) {
  respondError(response, ApiError::JobNotFound, {},
               {{"path", "id", "Job with the specified ID does not exist"}});
}

// Reads the job named by the path; answers the failure itself and gives nullopt then.
std::optional<database::Job> loadJob(Services& services, Request& request, Response& response) {
  // An empty id, a missing job and a failed query get three different errors. The query's text
  // goes to the log and not to the caller.
  const std::string id = request.pathParam("id");
  if (id.empty()) {
    respondError(response, ApiError::JobIdRequired);
    return std::nullopt;
  }
  auto job = services.Jobs->GetByID({}, id);
  if (!job) {
    if (job.error().is(database::kErrNoRows)) {
      jobNotFound(response);
    } else {
      logger::Error("failed to get job {}: {}", id, job.error().text());
      respondError(response, ApiError::JobQueryFailed);
    }
    return std::nullopt;
  }
  return std::move(*job);
}

// Answers one page of jobs. The store parses the filter itself, so filter errors come back from
// List and are sorted out here.
void getJobs(Services& services, Request& request, Response& response) {
  const int offset = getIntParam(request, "offset", 0);
  int count = getIntParam(request, "count", 10);
  const int limit = getIntParam(request, "limit", 0);
  if (count < 0) count = 10;
  // `limit` wins over `count` when it is positive, and the result is capped at kMaxJobPageSize.
  // With limit=25 and count=5 the page is 25; with no limit and count=-3 it is 10, unless the cap
  // is lower.
  int64_t pageSize = limit > 0 ? limit : count;
  pageSize = std::min(pageSize, kMaxJobPageSize);
  const std::string filter = request.queryParam("filter").value_or("");
  const std::string sort = request.queryParam("sort").value_or("");
  auto page = services.Jobs->List({}, filter, sort, pageSize, offset < 0 ? 0 : offset);
  // A filter over the store's bounds is answered with the store's own text, which says what was
  // exceeded. A syntax error gets a fixed answer, and its details go to the log.
  if (!page && page.error().is(database::kErrFilterTooLarge)) {
    respondErrorText(response, ApiError::JobListQueryInvalid, page.error().text());
    return;
  }
  if (!page && page.error().is(database::kErrFilterInvalid)) {
    logger::Warn("invalid job filter: filter={} err={}", common::text::quote(filter),
                 page.error().text());
    respondError(response, ApiError::JobFilterSyntaxInvalid);
    return;
  }
  if (!page) {
    logger::Error("failed to list jobs: {}", page.error().text());
    respondError(response, ApiError::JobListQueryFailed);
    return;
  }
  JobList list;
  for (const auto& job : page->Items) list.items.push_back(convertJobToAPI(job));
  list.count = static_cast<int64_t>(list.items.size());
  list.offset = offset;
  list.total = page->TotalCount;
  respondJSON(response, 200, list);
}

void getJob(Services& services, Request& request, Response& response) {
  // When loadJob gives nothing it has already answered, so there is no else branch.
  if (auto job = loadJob(services, request, response))
    respondJSON(response, 200, convertJobToAPI(*job));
}

// The request's parameters as sorted JSON, "{}" when absent or empty.
std::string normalisedParams(const json::RawJson& given) {
  // Sorted keys make equal parameters store as equal text: {"b":1,"a":2} and {"a":2,"b":1} both
  // become the second form. Text that does not parse also gives "{}", though createJob has refused
  // such a body before it gets here.
  if (given.text.empty() || given.text == "null") return "{}";
  auto doc = json::Document::parse(given.text);
  return doc && doc->root().size() > 0 ? json::encode(doc->root(), kSorted) : "{}";
}

// A refusal with its own text is sent with that text; otherwise the message comes from the error
// and its arguments. The issues go along in both cases.
void respondRefusal(Response& response, const jobs::Refusal& refusal) {
  if (refusal.text.empty()) {
    respondError(response, refusal.error, refusal.args, refusal.issues);
  } else {
    respondErrorText(response, refusal.error, refusal.text, refusal.issues);
  }
}

// The custom bundle build checks its parameters against the base bundle before a job is stored.
std::optional<jobs::Refusal> checkCustomBuildParams(Services& services, const Request& request,
                                                    const std::string& resourceID,
                                                    const std::string& params) {
  common::Context ctx({}, common::systemClock(), request.value(kRequestIDKey));
  auto checked = workflows::validateCustomTRESKBuildRequest(
      services, ctx, request.value(kUsernameKey), resourceID, params);
  // `checked` has two layers. The outer one fails when the check could not be carried out, which
  // is logged and answered as an internal error. The inner one holds a value when the parameters
  // were refused; nullopt from here lets the job go ahead.
  if (!checked) {
    logger::Error("failed to validate custom TRESK build request for resource {}: {}", resourceID,
                  checked.error().text());
    return jobs::internalError(ApiError::CustomTreskBuildValidationFailed);
  }
  if (!checked->has_value()) return std::nullopt;
  workflows::customTRESKBuildValidationFailure& failure = **checked;
  return jobs::Refusal{failure.error, std::move(failure.message), {}, std::move(failure.issues)};
}

// Notes in the activity log that a server's compliance is still pending. It is a side record: a
// failure to write it is logged and does not stop the job request.
void recordCompliancePending(Services& services, const std::string& serverID) {
  activity::ActivityParams activity;
  activity.ResourceName = serverID;
  // The activity shows the server's MorvaIP when the row can be read and has one, and its id
  // otherwise. An unreadable server is therefore no error here.
  if (auto server = services.Servers->GetByID({}, serverID);
      server && server->MorvaIP && !server->MorvaIP->empty()) {
    activity.ResourceName = *server->MorvaIP;
  }
  activity.AssociatedServerURI = "/brantis/v1/servers/" + serverID;
  activity.ActivityKey = "firmware.update.compliance_pending";
  if (auto created = activity::CreateActivity(&services, activity); !created) {
    logger::Warn("Failed to create compliance-pending activity: {}", created.error().text());
  }
}

// Turns the body into a request, or answers the error and gives nullopt. The size limit comes
// before parsing, so an oversized body is not decoded.
std::optional<CreateJobRequest> decodeCreateJob(const Request& request, Response& response) {
  if (request.body.size() > kMaxJobRequestBody) {
    logger::Warn("POST /jobs request body exceeded {} bytes", kMaxJobRequestBody);
    respondError(response, ApiError::JobRequestBodyInvalid);
    return std::nullopt;
  }
  auto parsed = json::decode<CreateJobRequest>(request.body);
  // Absent and null both pass. An array such as [1] is valid JSON but is refused, because the
  // parameters are stored and read back as an object.
  auto isObjectOrAbsent = [](const json::RawJson& raw) {
    if (raw.text.empty() || raw.text == "null") return true;
    auto doc = json::Document::parse(raw.text);
    return doc && doc->root().isObject();
  };
  if (!parsed || !isObjectOrAbsent(parsed->jobParams)) {
    respondError(response, ApiError::JobRequestBodyInvalid);
    return std::nullopt;
  }
  logger::Debug("POST /jobs request: resourceType={} resourceId={} jobTemplate={}",
                parsed->resourceType, parsed->resourceId, parsed->jobTemplate);
  return std::move(*parsed);
}

// Maps the request to the engine's job. Empty strings become NULL, so "no parent" or "no resource"
// is stored as such. The name comes from the template and not from the caller.
jobs::NewJob newJob(const CreateJobRequest& req, std::string params) {
  jobs::NewJob job;
  job.name = std::string(jobs::jobNameFor(req.jobTemplate));
  job.parentID = nullIfEmpty(req.parentJobId);
  job.templateID = nullIfEmpty(req.jobTemplate);
  job.resourceID = nullIfEmpty(req.resourceId);
  job.resourceType = nullIfEmpty(req.resourceType);
  job.params = std::move(params);
  return job;
}

// Decodes, asks for admission, stores and answers. Nothing is stored for a refused request.
void createJob(Services& services, Request& request, Response& response) {
  auto req = decodeCreateJob(request, response);
  if (!req) return;
  const jobs::JobService service(services);
  jobs::AdmissionDeps checks;
  // Just this template on a firmware bundle needs its parameters checked at admission; for other
  // jobs the hook stays unset.
  if (req->jobTemplate == jobs::kTemplateCustomTRESKBuild &&
      req->resourceType == "brantis/firmware-bundle") {
    // Both hooks capture locals by reference, so they must not be kept beyond the admit call.
    checks.checkParams = [&](const jobs::JobResourceRef& ref) {
      return checkCustomBuildParams(services, request, ref.id, req->jobParams.text);
    };
  }
  checks.compliancePending = [&](const std::string& id) { recordCompliancePending(services, id); };
  jobs::Admission admitted =
      service.admit(req->jobTemplate, {req->resourceType, req->resourceId}, std::move(checks));
  if (admitted.refusal) {
    respondRefusal(response, *admitted.refusal);
    return;
  }

  // The request id goes along with the job, which lets the two be matched later.
  auto job =
      service.create(newJob(*req, normalisedParams(req->jobParams)), request.value(kRequestIDKey));
  if (!job) {
    logger::Error("failed to create job: {}", job.error().text());
    respondError(response, ApiError::JobCreateFailed);
    return;
  }
  // The 201 names the new job's address in Location, and the body holds the job itself.
  response.headers.set("Location", job->ResourceURI);
  respondJSON(response, 201, convertJobToAPI(*job));
}

// `stored` with the top-level members of `update` copied over it, as sorted JSON.
std::string mergeObjects(const std::optional<std::string>& stored, const std::string& update,
                         std::string_view what, const std::string& jobID,
                         std::optional<int64_t> percent = std::nullopt) {
  // The merge starts from an empty object, and the stored one replaces it if readable. With stored
  // {"a":1,"b":2}, update {"b":3} and percent 40 the result is {"a":1,"b":3,"percentComplete":40}.
  // A stored value that is not an object is logged and dropped, so the update starts afresh.
  json::Document base = json::Document::object();
  if (!emptyLiteral(stored, "{}")) {
    auto doc = json::Document::parse(*stored);
    if (doc && doc->root().isObject()) {
      base = std::move(*doc);
    } else {
      logger::Warn("failed to unmarshal {} for job {}: {}", what, jobID,
                   doc ? std::string("not an object") : doc.error().text());
    }
  }
  if (!update.empty() && update != "null") {
    if (auto doc = json::Document::parse(update); doc && doc->root().isObject()) {
      // Members are replaced whole: a nested object in the update takes the place of the stored
      // one and is not merged into it. Values are encoded and rebuilt inside `base`, since the
      // update's document ends with this block.
      for (auto key : doc->root().keys()) {
        base.set(base.value(), key,
                 base.make(json::RawJson{json::encode(doc->root().member(key))}));
      }
    }
  }
  // Set last, so the separate percent field overrides a percentComplete member that came with the
  // update.
  if (percent) base.set(base.value(), "percentComplete", base.make(*percent));
  return json::encode(base.root(), kSorted);
}

// Applies a partial update. Checks on the body come first, then the job is loaded, then come the
// checks that need its stored state. Nothing is written until they have passed, and the changes
// then go out in one Update call.
void updateJob(Services& services, Request& request, Response& response) {
  const std::string id = request.pathParam("id");
  if (id.empty()) {
    respondError(response, ApiError::JobIdRequired);
    return;
  }
  if (request.body.size() > kMaxJobRequestBody) {
    logger::Warn("PATCH /jobs/{} request body exceeded {} bytes", id, kMaxJobRequestBody);
    respondError(response, ApiError::JobRequestBodyInvalid);
    return;
  }
  auto parsed = json::decode<UpdateJobRequest>(request.body);
  auto isObjectOrAbsent = [](const json::RawJson& raw) {
    if (raw.text.empty() || raw.text == "null") return true;
    auto doc = json::Document::parse(raw.text);
    return doc && doc->root().isObject();
  };
  if (!parsed || !isObjectOrAbsent(parsed->results) || !isObjectOrAbsent(parsed->statusDetails)) {
    respondError(response, ApiError::JobRequestBodyInvalid);
    return;
  }
  auto job = loadJob(services, request, response);
  if (!job) return;
  const UpdateJobRequest& req = *parsed;
  const std::string stored = job->State.value_or("");
  // A job in a terminal state keeps it. Sending the same state again is allowed, so a repeated
  // final report does not fail, and a body without a state may still add results or errors.
  if (jobs::isTerminalState(stored) && !req.state.empty() && req.state != stored) {
    respondError(
        response, ApiError::JobTerminalStateImmutable, {},
        {{"field", "state",
          fmt::format("Job is in {} state (terminal) and state cannot be changed", stored)}});
    return;
  }
  if (!req.state.empty() && !jobs::isValidState(req.state)) {
    respondError(response, ApiError::JobStateValueInvalid, {},
                 {{"field", "state",
                   "State must be one of: PENDING, RUNNING, COMPLETE, STALLED, ERROR, CANCELLED"}});
    return;
  }
  if (req.percentComplete < 0 || req.percentComplete > 100) {
    respondError(response, ApiError::JobPercentCompleteInvalid, {},
                 {{"field", "percentComplete", "Percent complete must be between 0 and 100"}});
    return;
  }
  database::Changes changes;
  // Reaching COMPLETE or ERROR sets the matching result code in the same write. Other states leave
  // the stored result code as it is.
  if (!req.state.empty()) {
    changes["state"] = req.state;
    if (req.state == jobs::kStateComplete) changes["result_code"] = std::string("SUCCESS");
    if (req.state == jobs::kStateError) changes["result_code"] = std::string("ERROR");
  }
  if (!req.status.empty()) changes["status"] = req.status;
  const bool hasDetails = !req.statusDetails.text.empty() && req.statusDetails.text != "null";
  // The details column is rewritten when there are new details or progress above 0. Progress alone
  // keeps the stored details and changes percentComplete among them.
  if (hasDetails || req.percentComplete > 0) {
    changes["status_details"] = mergeObjects(
        job->StatusDetails, req.statusDetails.text, "status_details", id,
        req.percentComplete > 0 ? std::optional<int64_t>(req.percentComplete) : std::nullopt);
  }
  if (!req.results.text.empty() && req.results.text != "null") {
    changes["results"] = mergeObjects(job->Results, req.results.text, "results", id);
  }
  // Errors are added to the stored ones: two stored and one sent make three, with the new one
  // last.
  if (!req.errorDetails.empty()) {
    std::vector<JobErrorRecord> all;
    if (!emptyLiteral(job->ErrorDetails, "[]")) {
      if (auto status = json::decodeInto(*job->ErrorDetails, all); !status) {
        logger::Warn("failed to unmarshal error_details for job {}: {}", id, status.error().text());
        // A failed decode may have filled part of the list. Clearing it means that the new errors
        // alone are stored.
        all.clear();
      }
    }
    all.insert(all.end(), req.errorDetails.begin(), req.errorDetails.end());
    changes["error_details"] = json::encode(all, {.indent = {}, .escapeHtml = false});
  }
  // A NULL generation counts as 0, so the first update writes 1. This and the timestamp are set
  // even when the body changed nothing else, so an empty update still raises the generation.
  changes["generation"] = job->Generation.value_or(0) + 1;
  changes["updated_at"] = jobs::nowLocalRfc3339();
  if (auto written = services.Jobs->Update({}, id, changes); !written) {
    logger::Error("failed to update job {}: {}", id, written.error().text());
    respondError(response, ApiError::JobUpdateFailed);
    return;
  }
  // Read again so that the reply holds the row as stored. A failure here has its own error,
  // because the update itself has already been written.
  auto updated = services.Jobs->GetByID({}, id);
  if (!updated) {
    logger::Error("failed to fetch updated job {}: {}", id, updated.error().text());
    respondError(response, ApiError::JobFetchUpdatedFailed);
    return;
  }
  respondJSON(response, 200, convertJobToAPI(*updated));
}

// Cancels a job that has not started. Onboarding jobs have their own path, which also accepts a
// running one. The order of the checks decides which reason the caller sees.
void cancelJob(Services& services, Request& request, Response& response) {
  auto job = loadJob(services, request, response);
  if (!job) return;
  const std::string state = job->State.value_or("");
  // NULL counts as cancellable, the same default that convertJobToAPI shows to callers.
  if (job->Cancellable.value_or(1) != 1) {
    respondError(response, ApiError::JobNotCancellable, {},
                 {{"field", "cancellable", "This job is not marked as cancellable"}});
    return;
  }
  // An onboarding can hang on a controller that keeps refusing: it stops where it is, running
  // or not.
  if (workflows::isOnboardingJob(*job) &&
      (state == jobs::kStatePending || state == jobs::kStateRunning)) {
    // The workflow does the cancelling and the database write is not repeated here. When it
    // reports that it could not, the caller is told the job is still running.
    if (!workflows::cancelOnboardingJob(services, *job)) {
      respondError(response, ApiError::JobCancelWhileRunning, {},
                   {{"field", "state", "Job is currently running and cannot be cancelled"}});
      return;
    }
    if (auto cancelled = services.Jobs->GetByID({}, job->ID); cancelled) {
      respondJSON(response, 200, convertJobToAPI(*cancelled));
    } else {
      logger::Error("failed to fetch cancelled job {}: {}", job->ID, cancelled.error().text());
      respondError(response, ApiError::JobFetchCancelledFailed);
    }
    return;
  }
  // Running has its own error, apart from the one below for finished, stalled or unknown states. A
  // NULL state was read as "" and falls into the latter.
  if (state == jobs::kStateRunning) {
    respondError(response, ApiError::JobCancelWhileRunning, {},
                 {{"field", "state", "Job is currently running and cannot be cancelled"}});
    return;
  }
  if (state != jobs::kStatePending) {
    respondError(response, ApiError::JobCancelInvalidState, {},
                 {{"field", "state",
                   fmt::format("Job is in {} state and can only be cancelled when in PENDING state",
                               state)}});
    return;
  }
  // State, status text and result code change in one write, so a reader does not see a cancelled
  // job with an older result code.
  database::Changes changes{{"state", std::string(jobs::kStateCancelled)},
                            {"status", std::string("Job has been cancelled")},
                            {"result_code", std::string("CANCELLED")},
                            {"updated_at", jobs::nowLocalRfc3339()},
                            {"generation", job->Generation.value_or(0) + 1}};
  // Only while still PENDING: a runner that took the job meanwhile keeps it.
  auto changed =
      services.Jobs->UpdateIfState({}, job->ID, std::string(jobs::kStatePending), changes);
  if (!changed) {
    logger::Error("failed to cancel job {}: {}", job->ID, changed.error().text());
    respondError(response, ApiError::JobCancelFailed);
    return;
  }
  // No row matched, so the job left PENDING between the load above and this write. It is reported
  // as running, and nothing was changed.
  if (*changed == 0) {
    respondError(response, ApiError::JobCancelWhileRunning, {},
                 {{"field", "state", "Job is currently running and cannot be cancelled"}});
    return;
  }
  auto cancelled = services.Jobs->GetByID({}, job->ID);
  if (!cancelled) {
    logger::Error("failed to fetch cancelled job {}: {}", job->ID, cancelled.error().text());
    respondError(response, ApiError::JobFetchCancelledFailed);
    return;
  }
  respondJSON(response, 200, convertJobToAPI(*cancelled));
}

}  // namespace

// Builds the public form of a job. NULL text becomes "", while JSON columns that are empty or
// unreadable leave their field unset. List, create, update and cancel share it, so a change here
// shows in all of these replies.
JobResponse convertJobToAPI(const database::Job& job) {
  JobResponse out;
  out.id = job.ID;
  out.type = job.Type;
  out.name = job.Name;
  out.parentJobId = job.ParentJobID.value_or("");
  out.resourceUri = job.ResourceURI;
  out.state = job.State.value_or("");
  out.status = job.Status.value_or("");
  out.jobTemplate = job.JobTemplate.value_or("");
  // NULL, 0 and negative values are shown as 1, so callers see a generation of at least 1.
  out.generation = job.Generation.value_or(0) > 0 ? *job.Generation : 1;
  out.deleteOnComplete = job.DeleteOnComplete.value_or(0) == 1;
  out.cancellable = job.Cancellable.value_or(1) == 1;
  out.createdAt = job.CreatedAt;
  out.updatedAt = job.UpdatedAt;
  // A resource is shown when both its id and its type are known; one without the other is left
  // out.
  if (job.ResourceID && !job.ResourceID->empty() && job.ResourceType &&
      !job.ResourceType->empty()) {
    out.resource = JobResource{*job.ResourceID, *job.ResourceType};
  }
  // The field holds raw JSON, so the code is encoded first: SUCCESS becomes "SUCCESS" with its
  // quotes. Plain text put here would make the reply invalid JSON.
  if (job.ResultCode && !job.ResultCode->empty())
    out.resultCode.text = json::encode(*job.ResultCode);
  if (auto doc = objectColumn(job.Results, "results", job.ID))
    out.results.text = json::encode(doc->root(), kSorted);
  if (auto doc = objectColumn(job.Data, "data", job.ID))
    out.data.text = json::encode(doc->root(), kSorted);
  if (auto doc = objectColumn(job.StatusDetails, "status_details", job.ID)) {
    out.statusDetails.text = json::encode(doc->root(), kSorted);
  }
  if (auto doc = objectColumn(job.JobParams, "job_params", job.ID)) {
    // Controller credentials never leave the server through a job.
    json::Document kept = json::Document::object();
    // The remaining members are copied into a new object, and the stored row keeps its parameters
    // unchanged.
    for (auto key : doc->root().keys()) {
      if (key == "username" || key == "password") continue;
      kept.set(kept.value(), key, kept.make(json::RawJson{json::encode(doc->root().member(key))}));
    }
    // If the two credentials were the sole parameters, the field stays unset instead of showing an
    // empty object.
    if (kept.root().size() > 0) out.jobParams.text = json::encode(kept.root(), kSorted);
  }
  if (!emptyLiteral(job.ErrorDetails, "[]")) {
    if (auto status = json::decodeInto(*job.ErrorDetails, out.errorDetails); !status) {
      logger::Warn("failed to unmarshal error_details for job {}: {}", job.ID,
                   status.error().text());
      // Drops entries decoded before the failure, so the reply shows the full list or none.
      out.errorDetails.clear();
    }
  }
  return out;
}

// Registers the handlers relative to the group's prefix, so "" is /jobs itself. They hold a
// pointer to `services`, which must outlive the router.
void registerJobRoutes(common::http::Router& router, Services& services) {
  Services* svc = &services;
  router.get("", [svc](Request& q, Response& r) { getJobs(*svc, q, r); }, {.name = "getJobs"});
  router.post("", [svc](Request& q, Response& r) { createJob(*svc, q, r); }, {.name = "createJob"});
  router.get("/{id}", [svc](Request& q, Response& r) { getJob(*svc, q, r); }, {.name = "getJob"});
  router.patch("/{id}", [svc](Request& q, Response& r) { updateJob(*svc, q, r); },
               {.name = "updateJob"});
  router.post("/{id}/cancel", [svc](Request& q, Response& r) { cancelJob(*svc, q, r); },
              {.name = "cancelJob"});
}

// Ties the prefix to the function that registers its routes, for whoever assembles the public API.
RouteGroup jobsRouteGroup() { return RouteGroup{"/jobs", registerJobRoutes}; }

}  // namespace fm::api
