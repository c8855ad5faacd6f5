// Whether a job of a template may be created for a resource: the resource must be named and
// exist, the server's other jobs must not conflict and the running jobs must be under the limit.
// A refusal carries the error answer it calls for; the caller encodes it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/server/database/firmware_bundle_repository.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/errors/errors.hpp"
#include "app/server/database/server_repository.hpp"
#include "app/server/jobs/templates.hpp"
#include "common/error.hpp"
#include "common/firmware_manager_records.hpp"

namespace fm::jobs {

struct Refusal {
  errors::ApiError error = errors::ApiError::JobResourceValidationFailed;
  std::string text;  // for rows the caller words: the message
  std::map<std::string, std::string> args;
  std::vector<common::firmware_manager::ErrorIssue> issues;
};

struct JobResourceRef {
  std::string type;
  std::string id;
};

struct AdmissionDeps {
  database::JobRepository* jobs = nullptr;
  database::ServerRepository* servers = nullptr;
  database::FirmwareBundleRepository* bundles = nullptr;
  int maxConcurrentJobs = 40;
  // Extra checks of a template's parameters; nullopt when they pass.
  std::function<std::optional<Refusal>(const JobResourceRef&)> checkParams;
  // Records that an update was refused because the server's compliance job runs.
  std::function<void(const std::string& serverID)> compliancePending;
};

// Holds the server's job lock from admission until the job row is stored.
class AdmissionLock {
 public:
  AdmissionLock() = default;
  explicit AdmissionLock(std::function<void()> unlock) : unlock_(std::move(unlock)) {}
  AdmissionLock(AdmissionLock&& other) noexcept : unlock_(std::exchange(other.unlock_, {})) {}
  AdmissionLock& operator=(AdmissionLock&& other) noexcept {
    release();
    unlock_ = std::exchange(other.unlock_, {});
    return *this;
  }
  AdmissionLock(const AdmissionLock&) = delete;
  AdmissionLock& operator=(const AdmissionLock&) = delete;
  ~AdmissionLock() { release(); }

 private:
  void release() {
    if (unlock_) std::exchange(unlock_, {})();
  }
  std::function<void()> unlock_;
};

struct Admission {
  std::optional<Refusal> refusal;
  AdmissionLock lock;
};

// The 500 answer of a failed check.
Refusal internalError(errors::ApiError error);

// RUNNING jobs (of a template when given) that rest between retries and so leave the running-job
// limits; 0, logged, when they cannot be counted.
int64_t restingOf(database::JobRepository& jobs, std::optional<std::string_view> templateID);

// An empty template id passes (a bare job record); an unknown one is refused.
Admission admit(const AdmissionDeps& deps, std::string_view templateID,
                const JobResourceRef& resource);

}  // namespace fm::jobs
