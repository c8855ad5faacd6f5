// Field tables of ostrel's records (models.hpp); the whole-record codecs ostrel reads with are
// compiled once, in models.cpp.
#pragma once

#include <tuple>

#include "common/firmware_manager_json.hpp"
#include "common/json.hpp"
#include "models/models.hpp"

namespace ostrel::models {

// In each entry the quoted name is the JSON key and the pointer is the member it fills. Renaming a
// member leaves the exchanged JSON alone, while changing the string changes it.
OSTREL_JSON_FIELDS(DiscoveredServer, field("ip", &DiscoveredServer::ip),
                   field("hostName", &DiscoveredServer::hostName),
                   field("model", &DiscoveredServer::model),
                   field("Morva", &DiscoveredServer::morva),
                   field("morvaVersion", &DiscoveredServer::morvaVersion),
                   field("certificateFingerprint", &DiscoveredServer::certificateFingerprint),
                   field("error", &DiscoveredServer::error))

OSTREL_JSON_FIELDS(DiscoveredServerListResponse,
                   field("items", &DiscoveredServerListResponse::items),
                   field("count", &DiscoveredServerListResponse::count),
                   field("total", &DiscoveredServerListResponse::total),
                   field("limit", &DiscoveredServerListResponse::limit),
                   field("offset", &DiscoveredServerListResponse::offset))

OSTREL_JSON_FIELDS(FirmwareBundleQvx, field("locationUrl", &FirmwareBundleQvx::locationUrl),
                   field("fileName", &FirmwareBundleQvx::fileName),
                   field("state", &FirmwareBundleQvx::state))

OSTREL_JSON_FIELDS(FirmwareBundle, field("id", &FirmwareBundle::id),
                   field("displayName", &FirmwareBundle::displayName),
                   field("bundleGeneration", &FirmwareBundle::bundleGeneration),
                   field("qvx", &FirmwareBundle::qvx))

OSTREL_JSON_FIELDS(FirmwareBundleListResponse, field("items", &FirmwareBundleListResponse::items),
                   field("count", &FirmwareBundleListResponse::count),
                   field("total", &FirmwareBundleListResponse::total))

OSTREL_JSON_FIELDS(JobError, field("errorCode", &JobError::errorCode),
                   field("message", &JobError::message))

OSTREL_JSON_FIELDS(OnboardJobResponse, field("jobId", &OnboardJobResponse::jobId),
                   field("resourceUri", &OnboardJobResponse::resourceUri))

[[maybe_unused]] inline const auto& ostrelJsonFields(common::json::Tag<LastAnalysisOperation>) {
  using common::json::field;
  // The base summary's fields and the five declared in LastAnalysisOperation are joined into one
  // flat table, so all of them are read from the same JSON object. The static is built on the
  // first call and reused afterwards.
  static const auto table = std::tuple_cat(
      common::json::detail::fieldsOf<
          common::firmware_manager::BasicAnalysisSummary<PreRequisiteExtended>>(),
      std::make_tuple(field("status", &LastAnalysisOperation::status),
                      field("attemptedAt", &LastAnalysisOperation::attemptedAt),
                      field("attemptedBaselineUri", &LastAnalysisOperation::attemptedBaselineUri),
                      field("attemptedBaselineDisplayName_",
                            &LastAnalysisOperation::attemptedBaselineDisplayName),
                      field("completedAt", &LastAnalysisOperation::completedAt)));
  // Returning a reference is sound only because the table is static; a local one would be gone
  // when the call ends.
  return table;
}

// Job inherits the hub's record, so its table starts from the base type's. A field added to
// JobResponse's table arrives here without an edit, while one added to Job itself must be listed
// below.
[[maybe_unused]] inline const auto& ostrelJsonFields(common::json::Tag<Job>) {
  using common::json::field;
  // percentComplete and errors sit at the same JSON level as the inherited members, not in a
  // nested object.
  static const auto table =
      std::tuple_cat(common::json::detail::fieldsOf<common::firmware_manager::JobResponse>(),
                     std::make_tuple(field("percentComplete", &Job::percentComplete),
                                     field("errors", &Job::errors)));
  return table;
}

OSTREL_JSON_FIELDS(JobListResponse, field("items", &JobListResponse::items))

}  // namespace ostrel::models

// These lines name the same seven types as the OSTREL_JSON_INSTANTIATE lines in models.cpp. Keep
// the two lists in step when adding a record that is decoded as a whole. They stand outside the
// namespace, hence the full names.
OSTREL_JSON_EXTERN(ostrel::models::ServerListResponse)
OSTREL_JSON_EXTERN(ostrel::models::Server)
OSTREL_JSON_EXTERN(ostrel::models::DiscoveredServerListResponse)
OSTREL_JSON_EXTERN(ostrel::models::FirmwareBundleListResponse)
OSTREL_JSON_EXTERN(ostrel::models::Job)
OSTREL_JSON_EXTERN(ostrel::models::JobListResponse)
OSTREL_JSON_EXTERN(ostrel::models::OnboardJobResponse)
