/*
 * Decides whether a new job may be created by running a chain of checks that stops at the first
 * refusal: the resource, the template's parameters, the server's other jobs, then the number of
 * working jobs. The server's lock is taken before its other jobs are queried and travels back
 * inside the Admission, so the caller can store the row before another request for that server
 * gets past the same point. A database query that fails refuses the job instead of letting it
 * through, except for the count of resting jobs, which falls back to zero.
 */
#include "app/server/jobs/admission.hpp"

#include <fmt/format.h>

#include "app/server/jobs/engine.hpp"
#include "app/server/jobs/resting.hpp"
#include "app/server/logger/logger.hpp"

namespace fm::jobs {

namespace {

// Leaves text and args empty; a check that has values for the message fills args on the returned
// refusal.
Refusal refusalFor(errors::ApiError error,
                   std::vector<common::firmware_manager::ErrorIssue> issues) {
  return Refusal{error, {}, {}, std::move(issues)};
}

}  // namespace

Refusal internalError(errors::ApiError error) { return refusalFor(error, {}); }

namespace {

Refusal fieldError(errors::ApiError error, std::string field, std::string description) {
  return refusalFor(error, {{"field", std::move(field), std::move(description)}});
}

// Jobs of one server, template and set of states, newest first. The values go in as arguments,
// never into filter text.
common::Result<database::PaginatedResult<database::Job>>
activeJobsFor(database::JobRepository& jobs, const std::string& resourceID,
              std::string_view templateID) {
  // The four arguments fill the four question marks in order, so the server comes first and the
  // template last. PENDING counts as active because a job waiting for its slot will still run.
  database::JobFilter where;
  where.where = " WHERE resource_id = ? AND state IN (?, ?) AND job_template = ?";
  where.args = {resourceID, std::string("PENDING"), std::string("RUNNING"),
                std::string(templateID)};
  return jobs.ListWhere({}, where, "", 10, 0);
}

// nullopt means that the resource passes. Discovery is the one template that may come without a
// resource type or id.
std::optional<Refusal> checkResource(const AdmissionDeps& deps, std::string_view templateID,
                                     const JobResourceRef& resource) {
  if (templateID != kTemplateDiscovery) {
    if (resource.type.empty()) {
      return fieldError(errors::ApiError::JobResourceTypeRequired, "resourceType",
                        "Resource type must be provided");
    }
    if (resource.id.empty()) {
      return fieldError(errors::ApiError::JobResourceIdRequired, "resourceId",
                        "Resource ID must be provided");
    }
  }
  // A bare job record has had its type and id checked above, but nobody looks up whether the
  // resource exists.
  if (templateID.empty()) return std::nullopt;
  const JobTemplateRow* row = findJobTemplate(templateID);
  if (!isKnownTemplate(templateID)) {
    return fieldError(errors::ApiError::JobTemplateIdInvalid, "jobTemplate",
                      "Must be one of the supported job template IDs");
  }
  std::optional<common::Error> lookupError;
  // Only servers, and bundles for templates that take a bundle as their resource, are looked up.
  // Any other type passes without a check that it exists.
  if (resource.type == "brantis/server") {
    if (auto server = deps.servers->GetByID({}, resource.id); !server) lookupError = server.error();
  } else if (resource.type == "brantis/firmware-bundle" && row->bundleResource) {
    if (auto bundle = deps.bundles->GetByID({}, resource.id); !bundle) lookupError = bundle.error();
  }
  if (!lookupError) return std::nullopt;
  // A missing row is the caller's mistake and names the field; any other database error becomes an
  // internal error, so an outage is not reported as a wrong id.
  if (lookupError->is(database::kErrNoRows)) {
    return fieldError(errors::ApiError::JobResourceNotFound, "resourceId",
                      "Resource with the specified ID does not exist");
  }
  logger::Error("failed to validate resource {}: {}", resource.id, lookupError->text());
  return internalError(errors::ApiError::JobResourceValidationFailed);
}

// An update waits for the server's other update and its compliance job.
std::optional<Refusal> checkUpdateConflicts(const AdmissionDeps& deps,
                                            const std::string& serverID) {
  auto updates = activeJobsFor(*deps.jobs, serverID, kTemplateFirmwareUpdate);
  if (!updates) {
    logger::Error("Failed to check existing firmware update jobs for server {}: {}", serverID,
                  updates.error().text());
    return internalError(errors::ApiError::JobConflictValidationFailed);
  }
  if (!updates->Items.empty()) {
    const auto& existing = updates->Items.front();
    const std::string state = existing.State.value_or("");
    logger::Warn("Firmware update already in progress on server {} (job {}, state {})", serverID,
                 existing.ID, state);
    Refusal refusal = fieldError(errors::ApiError::JobFirmwareUpdateConflict, "resourceId",
                                 fmt::format("Server already has a {} firmware update job", state));
    // The same values as in the issue text, kept apart for the caller that encodes the answer. A
    // waiting job gives "Server already has a PENDING firmware update job" with state PENDING.
    refusal.args = {{"jobId", existing.ID}, {"state", state}};
    return refusal;
  }
  logger::Info("No conflicting firmware update jobs found for server {}", serverID);
  auto compliance = activeJobsFor(*deps.jobs, serverID, kTemplateCompliance);
  if (!compliance) {
    logger::Error("Failed to check existing compliance jobs for server {}: {}", serverID,
                  compliance.error().text());
    return internalError(errors::ApiError::JobConflictValidationFailed);
  }
  if (!compliance->Items.empty()) {
    logger::Warn("Compliance check in progress on server {}; rejecting firmware update", serverID);
    // Called only when a compliance job was really found, not when the query failed. The callback
    // is optional.
    if (deps.compliancePending) deps.compliancePending(serverID);
    return fieldError(errors::ApiError::JobCompliancePendingConflict, "resourceId",
                      "The last update report generation is in progress on this server");
  }
  return std::nullopt;
}

}  // namespace

// Falling back to 0 errs on the strict side. With 40 jobs RUNNING, 3 of them resting and a limit
// of 40, a good count leaves 37 working and admits the job; a failed one leaves 40 and refuses it.
int64_t restingOf(database::JobRepository& jobs, std::optional<std::string_view> templateID) {
  auto resting = restingRunningJobs(jobs, templateID);
  if (resting) return *resting;
  // The plain count stands: a job that rests is then counted as working.
  logger::Warn("failed to count jobs resting between retries: {}", resting.error().text());
  return 0;
}

namespace {

std::optional<Refusal> checkRunningLimit(const AdmissionDeps& deps) {
  // A configured limit below 1 means 40, not "no jobs". The decision below uses TotalCount and not
  // the rows of the returned page.
  const int maxRunning = deps.maxConcurrentJobs < 1 ? 40 : deps.maxConcurrentJobs;
  auto running = deps.jobs->List({}, "state eq 'RUNNING'", "", maxRunning + 1, 0);
  if (!running) {
    logger::Error("failed to check running job count: {}", running.error().text());
    return internalError(errors::ApiError::JobLimitCheckFailed);
  }
  const int64_t working = running->TotalCount - restingOf(*deps.jobs, std::nullopt);
  if (working >= maxRunning) {
    Refusal refusal = fieldError(errors::ApiError::JobConcurrentLimitReached, "state",
                                 fmt::format("{} jobs currently RUNNING", working));
    refusal.args = {{"limit", std::to_string(maxRunning)}};
    return refusal;
  }
  return std::nullopt;
}

}  // namespace

Admission admit(const AdmissionDeps& deps, std::string_view templateID,
                const JobResourceRef& resource) {
  Admission admission;
  if ((admission.refusal = checkResource(deps, templateID, resource))) return admission;
  // An empty template id gives no row, so the parameter check, the lock and the conflict check are
  // passed over, while the running limit still applies.
  const JobTemplateRow* row = templateID.empty() ? nullptr : findJobTemplate(templateID);
  if (row != nullptr && deps.checkParams) {
    if ((admission.refusal = deps.checkParams(resource))) return admission;
  }
  // Must come before the conflict check: without the lock, two requests for one server could both
  // find no active job and both be admitted. A refusal after this point still carries the lock,
  // which is held until the caller drops the Admission.
  if (row != nullptr && row->locksServer && !resource.id.empty())
    admission.lock = AdmissionLock(serverJobLocks().Lock(resource.id));
  if (row != nullptr && row->updateConflicts) {
    if ((admission.refusal = checkUpdateConflicts(deps, resource.id))) return admission;
  }
  admission.refusal = checkRunningLimit(deps);
  return admission;
}

}  // namespace fm::jobs
