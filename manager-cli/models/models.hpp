// The records ostrel exchanges with the firmware manager, as ostrel reads them: unknown keys are
// ignored and missing keys leave the field empty. Structs only; the field tables are in
// models_json.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/firmware_manager_records.hpp"
#include "common/json_values.hpp"

namespace ostrel::models {

using common::json::RawJson;

// Shared with the firmware manager, which writes them.
using common::firmware_manager::AlreadyInstalledComponent;
using common::firmware_manager::FirmwareInventoryUpdate;
using common::firmware_manager::LastFirmwareUpdate;
using common::firmware_manager::LoginResponse;

// The error envelope; only errorCode and message are used.
using HalvoError = common::firmware_manager::ErrorResponse;

// Shared with the firmware manager, which writes their arguments typed; ostrel keeps them raw.
using PreRequisiteExtended = common::firmware_manager::BasicMessageItem<RawJson>;

using AnalysisComponentToUpdate = common::firmware_manager::AnalysisComponentRow;

// The server's lastAnalysisOperation: the hub's stored summary and the analysis columns beside it.
struct LastAnalysisOperation
    : common::firmware_manager::BasicAnalysisSummary<PreRequisiteExtended> {
  std::string status;
  std::string attemptedAt;
  std::string attemptedBaselineUri;
  std::string attemptedBaselineDisplayName;
  std::string completedAt;
};

// Shared with the firmware manager, which writes them; ostrel decodes the stored members it reads.
using Server = common::firmware_manager::BasicServer<RawJson, std::optional<LastFirmwareUpdate>,
                                                     std::optional<LastAnalysisOperation>>;
using ServerListResponse = common::firmware_manager::BasicServerPage<std::vector<Server>>;

struct DiscoveredServer {
  std::string ip;
  std::string hostName;
  std::string model;
  std::string morva;
  std::string morvaVersion;
  std::string certificateFingerprint;
  std::string error;
};

struct DiscoveredServerListResponse {
  std::vector<DiscoveredServer> items;
  int64_t count = 0;
  int64_t total = 0;
  int64_t limit = 0;
  int64_t offset = 0;
};

struct FirmwareBundleQvx {
  std::string locationUrl;
  std::string fileName;
  std::string state;
};

struct FirmwareBundle {
  std::string id;
  std::string displayName;
  std::string bundleGeneration;
  FirmwareBundleQvx qvx;
};

struct FirmwareBundleListResponse {
  std::vector<FirmwareBundle> items;
  int64_t count = 0;
  int64_t total = 0;
};

// Kept by ostrel's callers beside the hub's own job record; the hub sends neither, so against it
// they stay empty and the callers fall back to the job's status.
struct JobError {
  std::string errorCode;
  std::string message;
};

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

struct JobListResponse {
  std::vector<Job> items;
};

struct OnboardJobResponse {
  std::string jobId;
  std::string resourceUri;
};

using common::firmware_manager::Activity;
using common::firmware_manager::ActivityList;
using common::firmware_manager::ActivitySource;

// Generation tables between a server's generation and the bundle generation it takes.
extern const std::map<std::string, std::string> kServerGenToBundleGen;
extern const std::map<std::string, std::string> kBundleGenToServerGen;

}  // namespace ostrel::models
