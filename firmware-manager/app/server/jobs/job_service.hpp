// Where every job comes to be: the admission of a requested one, its row, its storing and its start
// on the engine. Routes and runners describe the job; the service fills what every row carries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/server/database/job_repository.hpp"
#include "app/server/jobs/admission.hpp"
#include "common/error.hpp"

namespace fm {
struct WorkflowDeps;
}

namespace fm::jobs {

// A new job. The defaults are a pending, cancellable, user-facing job of no template.
struct NewJob {
  std::string id;   // empty: a fresh id
  std::string uri;  // empty: the job's own URI
  std::string name;
  std::optional<std::string> templateID;
  std::optional<std::string> parentID;
  std::optional<std::string> resourceID;
  std::optional<std::string> resourceType;
  std::optional<std::string> params;
  std::string state = "PENDING";
  std::string status = "Initializing";
  std::optional<std::string> statusDetails = "{}";
  std::optional<std::string> results = "{}";
  std::optional<int64_t> deleteOnComplete = 0;
  std::optional<int64_t> internal = 0;
  int64_t cancellable = 1;
  std::string createdAt;  // empty: now
};

// The row `job` describes.
database::Job jobRow(NewJob job);

class JobService {
 public:
  explicit JobService(WorkflowDeps& deps) : deps_(deps) {}

  // Whether a job of the template may be made for the resource, against the record's stores.
  // `checks` brings the template's own parameter checks and refusal records; its stores and
  // limit are the record's.
  Admission admit(std::string_view templateID, const JobResourceRef& resource,
                  AdmissionDeps checks = {}) const;
  // Stores the job's row without starting it: work that runs outside the engine.
  common::Result<database::Job> store(NewJob job) const;
  // Hands a stored job of a template to the engine; returns at once.
  void start(const database::Job& job, const std::string& requestID) const;
  // Stores the job and starts it when it names a template.
  common::Result<database::Job> create(NewJob job, const std::string& requestID) const;
  // Starts the engine's watcher `name` over the stored `job` (see Engine::watch).
  void watch(const database::Job& job, std::string_view name, const std::string& params,
             const std::string& requestID) const;
  // Runs work that is no engine job on a thread of the record's Background set, counted in its
  // wait group so that shutdown waits for it as for a job.
  void runOutside(std::function<void()> work) const;

 private:
  WorkflowDeps& deps_;
};

}  // namespace fm::jobs
