// Records of the firmware update road: the solver's install-set answer as far as the update reads
// it, the per-job context every step takes, the progress milestones and the report input.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/server/clients/zoltra_records.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace fm::api {
struct Services;
}

namespace fm::fwupdate {

// The install-set records are the solver client's (one definition of the wire format).
using clients::FirmwareImage;
using clients::InstallSet;
using clients::ManifestDevice;
using clients::ManifestDevices;
using clients::ManifestRecord;
using clients::SequenceItem;
using clients::VersionEntry;

// The solver's detail of one component, as far as the update reads it.
struct SequenceDetail {
  std::string ComplianceLevel;
  std::string ComponentCategory;
  std::string ComponentName;
  std::vector<std::string> CompsigList;
  std::string Configuration;
  std::string DeviceDescription;
  std::string DeviceName;
  std::string ExecutionParameters;
  std::string Filename;
  std::vector<VersionEntry> InstalledVersion;
  bool IsSelected = false;
  std::string PackageVersion;
  bool RebootRequired = false;
  std::vector<VersionEntry> Recommendation;
};
OSTREL_JSON_FIELDS(SequenceDetail, field("ComplianceLevel", &SequenceDetail::ComplianceLevel),
                   field("ComponentCategory", &SequenceDetail::ComponentCategory),
                   field("ComponentName", &SequenceDetail::ComponentName),
                   field("CompsigList", &SequenceDetail::CompsigList),
                   field("Configuration", &SequenceDetail::Configuration),
                   field("DeviceDescription", &SequenceDetail::DeviceDescription),
                   field("DeviceName", &SequenceDetail::DeviceName),
                   field("ExecutionParameters", &SequenceDetail::ExecutionParameters),
                   field("Filename", &SequenceDetail::Filename),
                   field("InstalledVersion", &SequenceDetail::InstalledVersion),
                   field("IsSelected", &SequenceDetail::IsSelected),
                   field("PackageVersion", &SequenceDetail::PackageVersion),
                   field("RebootRequired", &SequenceDetail::RebootRequired),
                   field("Recommendation", &SequenceDetail::Recommendation))

struct ExtendedInfo {
  common::json::RawJson DependencyFailures;
  common::json::RawJson Messages;
};
OSTREL_JSON_FIELDS(ExtendedInfo, field("DependencyFailures", &ExtendedInfo::DependencyFailures),
                   field("Messages", &ExtendedInfo::Messages))

// The solver's install-set answer, the members the update reads.
struct CalculateResponse {
  int64_t ReturnCode = 0;
  std::optional<InstallSet> Install;
  std::vector<SequenceDetail> SequenceDetails;
  std::vector<InstallSet> Prerequisites;
  bool ServerNeedsRebootForInstall = false;
  bool ServerNeedsRebootForActivation = false;
  std::optional<ExtendedInfo> Extended;
};
OSTREL_JSON_FIELDS(CalculateResponse, field("ReturnCode", &CalculateResponse::ReturnCode),
                   field("InstallSet", &CalculateResponse::Install),
                   field("SequenceDetails", &CalculateResponse::SequenceDetails),
                   field("Prerequisites", &CalculateResponse::Prerequisites),
                   field("ServerNeedsRebootForInstall",
                         &CalculateResponse::ServerNeedsRebootForInstall),
                   field("ServerNeedsRebootForActivation",
                         &CalculateResponse::ServerNeedsRebootForActivation),
                   field("ExtendedInfo", &CalculateResponse::Extended))

// Percent values at which one install set's progress is recorded.
struct ProgressMilestones {
  int uploadingComponents = 20;
  int uploadComplete = 35;
  int componentsPatched = 40;
  int installSetUploaded = 45;
  int installSetInvoked = 50;
  int localMonitorStart = 55;
  int updateComplete = 95;
  int installStart = 51;
  int installEnd = 90;
  bool operator==(const ProgressMilestones&) const = default;
};
inline constexpr ProgressMilestones kDefaultMilestones{};
// The main install set when prerequisite sets ran before it.
inline constexpr ProgressMilestones kMainAfterPrerequisites{55, 65, 70, 75, 80, 85, 95, 85, 95};

// Component file name -> last seen task state, lower case; shared by all install sets of a job.
using TaskStateMap = std::map<std::string, std::string>;

// Input of the update report, filled along the run.
struct FirmwareReportInput {
  std::chrono::system_clock::time_point AttemptedAt;
  std::chrono::system_clock::time_point CompletedAt;
  std::string BundleID;
  std::string BundleDisplayName;
  bool InstallSwDrivers = false;
  bool Downgrade = false;
  bool PowerOff = false;
  std::vector<SequenceDetail> SequenceDetails;
  std::vector<SequenceItem> InstallSequence;
  TaskStateMap TaskStates;
  bool InstallInvoked = false;
  bool Skipped = false;
  std::optional<common::Error> Err;
};

// What every step of one job takes first.
struct JobCtx {
  const jobs::JobContext& ctx;
  api::Services* services;
  std::string serverName;
  std::string serverID;
  std::string jobID;
};

}  // namespace fm::fwupdate
