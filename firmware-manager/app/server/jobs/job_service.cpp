#include "app/server/jobs/job_service.hpp"

#include "app/server/config/config.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/logger/logger.hpp"
#include "common/uuid.hpp"

namespace fm::jobs {

database::Job jobRow(NewJob job) {
  database::Job row;
  row.ID = job.id.empty() ? common::newUuid() : std::move(job.id);
  row.Type = "brantis/job";
  row.ResourceURI = job.uri.empty() ? std::string(kJobURIPrefix) + row.ID : std::move(job.uri);
  row.Name = std::move(job.name);
  row.Generation = 1;
  row.CreatedAt = job.createdAt.empty() ? nowLocalRfc3339() : std::move(job.createdAt);
  row.UpdatedAt = row.CreatedAt;
  row.JobTemplate = std::move(job.templateID);
  row.ParentJobID = std::move(job.parentID);
  row.ResourceID = std::move(job.resourceID);
  row.ResourceType = std::move(job.resourceType);
  row.JobParams = std::move(job.params);
  row.State = std::move(job.state);
  row.Status = std::move(job.status);
  row.StatusDetails = std::move(job.statusDetails);
  row.Results = std::move(job.results);
  row.DeleteOnComplete = job.deleteOnComplete;
  row.Internal = job.internal;
  row.Cancellable = job.cancellable;
  return row;
}

Admission JobService::admit(std::string_view templateID, const JobResourceRef& resource,
                            AdmissionDeps checks) const {
  checks.jobs = deps_.Jobs;
  checks.servers = deps_.Servers;
  checks.bundles = deps_.FirmwareBundles;
  checks.maxConcurrentJobs = deps_.Settings.Jobs.MaxConcurrentJobs;
  return jobs::admit(checks, templateID, resource);
}

common::Result<database::Job> JobService::store(NewJob job) const {
  database::Job row = jobRow(std::move(job));
  if (common::Status stored = deps_.Jobs->Create({}, row); !stored) return stored.error();
  return row;
}

void JobService::start(const database::Job& job, const std::string& requestID) const {
  if (!job.JobTemplate || job.JobTemplate->empty() || !deps_.JobExecutor) return;
  deps_.JobExecutor(job.ID, *job.JobTemplate, job.JobParams.value_or(""), requestID);
}

common::Result<database::Job> JobService::create(NewJob job, const std::string& requestID) const {
  auto stored = store(std::move(job));
  if (stored) start(*stored, requestID);
  return stored;
}

void JobService::watch(const database::Job& job, std::string_view name, const std::string& params,
                       const std::string& requestID) const {
  if (deps_.JobEngine == nullptr) {
    logger::Error("No job engine to run the {} of job {}", name, job.ID);
    return;
  }
  deps_.JobEngine->watch(job, name, params, requestID);
}

void JobService::runOutside(std::function<void()> work) const {
  static common::OwnedThreads processWide;
  common::OwnedThreads& threads = deps_.Background != nullptr ? *deps_.Background : processWide;
  common::WaitGroup* group = deps_.JobWaitGroup;
  if (group != nullptr) group->Add(1);
  threads.start([group, work = std::move(work)] {
    struct Done {
      common::WaitGroup* group;
      ~Done() {
        if (group != nullptr) group->Done();
      }
    } done{group};
    work();
  });
}

}  // namespace fm::jobs
