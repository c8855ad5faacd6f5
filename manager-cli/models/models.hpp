// The records ostrel exchanges with the firmware manager, as ostrel reads them: unknown keys are
// ignored and missing keys leave the field empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/firmware_manager_records.hpp"
#include "common/json.hpp"

namespace ostrel::models {

using common::json::RawJson;

// Shared with the firmware manager, which writes them.
using common::firmware_manager::AlreadyInstalledComponent;
using common::firmware_manager::FirmwareInventoryUpdate;
using common::firmware_manager::LastFirmwareUpdate;
using common::firmware_manager::LoginResponse;

// The error envelope; only errorCode and message are used.
using HalvoError = common::firmware_manager::ErrorResponse;

struct PreRequisiteExtended {
  std::string messageId;
  std::string description;
  std::string messageToDisplay;
  RawJson messageArgs;
};
OSTREL_JSON_FIELDS(PreRequisiteExtended, field("messageId", &PreRequisiteExtended::messageId),
                   field("description", &PreRequisiteExtended::description),
                   field("messageToDisplay", &PreRequisiteExtended::messageToDisplay),
                   field("messageArgs", &PreRequisiteExtended::messageArgs, omitEmpty))

using AnalysisComponentToUpdate = common::firmware_manager::AnalysisComponentRow;

struct LastAnalysisOperation {
  std::string status;
  std::string attemptedAt;
  std::string attemptedBaselineUri;
  std::string attemptedBaselineDisplayName;
  std::string completedAt;
  bool downgrade = false;
  bool installSwDrivers = false;
  bool rebootRequired = false;
  bool hasDependencyFailures = false;
  std::vector<PreRequisiteExtended> preRequisitesExtended;
  std::vector<AnalysisComponentToUpdate> componentsToUpdate;
  std::vector<AnalysisComponentToUpdate> alreadyInstalled;
};
OSTREL_JSON_FIELDS(LastAnalysisOperation, field("status", &LastAnalysisOperation::status),
                   field("attemptedAt", &LastAnalysisOperation::attemptedAt),
                   field("attemptedBaselineUri", &LastAnalysisOperation::attemptedBaselineUri),
                   field("attemptedBaselineDisplayName_",
                         &LastAnalysisOperation::attemptedBaselineDisplayName),
                   field("completedAt", &LastAnalysisOperation::completedAt),
                   field("downgrade", &LastAnalysisOperation::downgrade),
                   field("installSwDrivers", &LastAnalysisOperation::installSwDrivers),
                   field("rebootRequired", &LastAnalysisOperation::rebootRequired),
                   field("hasDependencyFailures", &LastAnalysisOperation::hasDependencyFailures),
                   field("preRequisitesExtended", &LastAnalysisOperation::preRequisitesExtended),
                   field("componentsToUpdate", &LastAnalysisOperation::componentsToUpdate),
                   field("alreadyInstalled", &LastAnalysisOperation::alreadyInstalled))

struct ServerOEMQVX {
  bool credentialsRequired = false;
};
OSTREL_JSON_FIELDS(ServerOEMQVX, field("credentialsRequired", &ServerOEMQVX::credentialsRequired))

struct ServerOEM {
  ServerOEMQVX qvx;
};
OSTREL_JSON_FIELDS(ServerOEM, field("qvx", &ServerOEM::qvx))

struct Server {
  std::string id;
  std::string name;
  std::string type;
  std::string ipAddress;
  std::string serverGeneration;
  ServerOEM oem;
  std::optional<LastFirmwareUpdate> lastFirmwareUpdate;
  std::optional<LastAnalysisOperation> lastAnalysisOperation;
};
OSTREL_JSON_FIELDS(Server, field("id", &Server::id), field("name", &Server::name),
                   field("type", &Server::type), field("ipAddress", &Server::ipAddress),
                   field("serverGeneration", &Server::serverGeneration), field("oem", &Server::oem),
                   field("lastFirmwareUpdate", &Server::lastFirmwareUpdate, omitEmpty),
                   field("lastAnalysisOperation", &Server::lastAnalysisOperation, omitEmpty))

struct ServerListResponse {
  std::vector<Server> items;
  int64_t count = 0;
  int64_t total = 0;
  int64_t limit = 0;
  int64_t offset = 0;
};
OSTREL_JSON_FIELDS(ServerListResponse, field("items", &ServerListResponse::items),
                   field("count", &ServerListResponse::count),
                   field("total", &ServerListResponse::total),
                   field("limit", &ServerListResponse::limit),
                   field("offset", &ServerListResponse::offset))

struct DiscoveredServer {
  std::string ip;
  std::string hostName;
  std::string model;
  std::string morva;
  std::string morvaVersion;
  std::string certificateFingerprint;
  std::string error;
};
OSTREL_JSON_FIELDS(DiscoveredServer, field("ip", &DiscoveredServer::ip),
                   field("hostName", &DiscoveredServer::hostName),
                   field("model", &DiscoveredServer::model),
                   field("Morva", &DiscoveredServer::morva),
                   field("morvaVersion", &DiscoveredServer::morvaVersion),
                   field("certificateFingerprint", &DiscoveredServer::certificateFingerprint),
                   field("error", &DiscoveredServer::error))

struct DiscoveredServerListResponse {
  std::vector<DiscoveredServer> items;
  int64_t count = 0;
  int64_t total = 0;
  int64_t limit = 0;
  int64_t offset = 0;
};
OSTREL_JSON_FIELDS(DiscoveredServerListResponse,
                   field("items", &DiscoveredServerListResponse::items),
                   field("count", &DiscoveredServerListResponse::count),
                   field("total", &DiscoveredServerListResponse::total),
                   field("limit", &DiscoveredServerListResponse::limit),
                   field("offset", &DiscoveredServerListResponse::offset))

struct FirmwareBundleQvx {
  std::string locationUrl;
  std::string fileName;
  std::string state;
};
OSTREL_JSON_FIELDS(FirmwareBundleQvx, field("locationUrl", &FirmwareBundleQvx::locationUrl),
                   field("fileName", &FirmwareBundleQvx::fileName),
                   field("state", &FirmwareBundleQvx::state))

struct FirmwareBundle {
  std::string id;
  std::string displayName;
  std::string bundleGeneration;
  FirmwareBundleQvx qvx;
};
OSTREL_JSON_FIELDS(FirmwareBundle, field("id", &FirmwareBundle::id),
                   field("displayName", &FirmwareBundle::displayName),
                   field("bundleGeneration", &FirmwareBundle::bundleGeneration),
                   field("qvx", &FirmwareBundle::qvx))

struct FirmwareBundleListResponse {
  std::vector<FirmwareBundle> items;
  int64_t count = 0;
  int64_t total = 0;
};
OSTREL_JSON_FIELDS(FirmwareBundleListResponse, field("items", &FirmwareBundleListResponse::items),
                   field("count", &FirmwareBundleListResponse::count),
                   field("total", &FirmwareBundleListResponse::total))

// Kept by ostrel's callers beside the hub's own job record; the hub sends neither, so against it
// they stay empty and the callers fall back to the job's status.
struct JobError {
  std::string errorCode;
  std::string message;
};
OSTREL_JSON_FIELDS(JobError, field("errorCode", &JobError::errorCode),
                   field("message", &JobError::message))

using common::firmware_manager::JobResource;

// The hub's job record as ostrel reads it: a JSON member absent from the answer stays empty (the
// hub writes {} for an unset one), and the two members ostrel looks for besides.
struct Job : common::firmware_manager::JobResponse {
  Job() {
    resultCode = {};
    results = {};
    statusDetails = {};
  }
  int64_t percentComplete = 0;
  std::vector<JobError> errors;
};
[[maybe_unused]] inline const auto& ostrelJsonFields(common::json::Tag<Job>) {
  using common::json::field;
  static const auto table =
      std::tuple_cat(common::json::detail::fieldsOf<common::firmware_manager::JobResponse>(),
                     std::make_tuple(field("percentComplete", &Job::percentComplete),
                                     field("errors", &Job::errors)));
  return table;
}

struct OnboardJobResponse {
  std::string jobId;
  std::string resourceUri;
};
OSTREL_JSON_FIELDS(OnboardJobResponse, field("jobId", &OnboardJobResponse::jobId),
                   field("resourceUri", &OnboardJobResponse::resourceUri))

using common::firmware_manager::Activity;
using common::firmware_manager::ActivityList;
using common::firmware_manager::ActivitySource;

// Generation tables between a server's generation and the bundle generation it takes.
extern const std::map<std::string, std::string> kServerGenToBundleGen;
extern const std::map<std::string, std::string> kBundleGenToServerGen;

}  // namespace ostrel::models
