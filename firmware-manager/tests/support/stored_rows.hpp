// Rows the tests store before a call, shaped as the server writes them, at one fixed time.
#pragma once

#include <string>

#include "app/server/database/firmware_bundle_repository.hpp"
#include "app/server/database/job_repository.hpp"

namespace fm::testing {

inline constexpr const char* kStoredAt = "2025-01-01T00:00:00Z";

// A job of generation 1; tests add what their case needs.
inline database::Job jobRow(const std::string& id, const std::string& name = "Job.New",
                            const std::string& state = "PENDING") {
  database::Job job;
  job.ID = id;
  job.Type = "brantis/job";
  job.ResourceURI = "/brantis/v1/jobs/" + id;
  job.Name = name;
  job.State = state;
  job.Generation = 1;
  job.CreatedAt = job.UpdatedAt = kStoredAt;
  return job;
}

// A bundle named after its id with a checksum of its own.
inline database::FirmwareBundle bundleRow(const std::string& id) {
  database::FirmwareBundle bundle;
  bundle.ID = id;
  bundle.Type = "brantis/firmware-bundle";
  bundle.Name = id;
  bundle.ResourceURI = "/brantis/v1/firmware-bundles/" + id;
  bundle.CreatedAt = bundle.UpdatedAt = kStoredAt;
  bundle.SHA256Checksum = "sum-" + id;
  return bundle;
}

}  // namespace fm::testing
