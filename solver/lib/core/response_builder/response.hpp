// The solve response document and the analysis answer derived from it. Members are declared in the
// order their keys are written; which keys are left out is fixed by the field tables in the .cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "lib/constants/constants.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::response_builder {

using payload::AuthenticationDetails;
using payload::CustomerAdvisory;

struct SkiplarkRequired {
  bool PLDM = false;
  bool Morva = false;
};

// File names of the denied components by kind.
struct ComponentsSkippedFor {
  std::vector<std::string> Downgrade;
  std::vector<std::string> UpToDate;
  std::vector<std::string> Upgrade;
};

struct DeniedListEntry {
  std::string ComplianceLevel;
  std::vector<CustomerAdvisory> CustomerAdvisories;
  std::string DependentComponent;
  std::string Description;
  std::string Filename;
  std::string InstalledVersion;
  std::string Reason;
  std::string RecommendedBundle;
  std::string RecommendedVersion;
};

struct DependencyDetail {
  std::string Name;
  std::string FileName;
  std::string SWKey;
  std::string MatchRule;
  std::string RequiredVersion;
  std::string AvailableVersion;
  bool PresentInInstallset = false;
  std::string FoundInBundle;
  std::string Description;
  bool RetryFirmwareUpdate = false;
  std::string InstalledVersion;
};

struct DependencyComponent {
  std::string Relation;
  std::vector<DependencyDetail> DependencyList;
};

struct DependencyComponentInfo {
  std::string Relation;
  std::vector<DependencyComponent> DependencyCompList;
};

struct InstallationDependency {
  DependencyComponentInfo ComponentInfo;
};

struct DependencyFailure {
  std::string Name;
  std::string Component;
  std::vector<std::string> FailureMessage;
  std::optional<response_builder::InstallationDependency> InstallationDependency;
};

struct ExtendedInfoMessage {
  std::string MessageID;
  std::string Description;
  std::string MessageType;
  std::string Severity;
  std::string Resolution;
};

struct ExtendedInfo {
  std::vector<DependencyFailure> DependencyFailures;
  std::vector<ExtendedInfoMessage> Messages;
};

// One step of an install set: a component or a task.
struct SequenceItem {
  std::string Command;
  int64_t ExecutionTimeoutMinutes = 0;
  int64_t EstimatedTimeoutsInMinutes = 0;  // for the overall time-out only; never written
  std::string Filename;
  std::string Name;
  std::vector<std::string> UpdatableBy;
  int64_t WaitTimeSeconds = 0;
};

// InstallSet and Prerequisite share one shape.
struct InstallSet {
  std::string Description;
  bool IsRecovery = false;
  std::string Name;
  std::vector<SequenceItem> Sequence;
};
using Prerequisite = InstallSet;

struct CompSigInfo {
  std::string SHA256Sum;
  std::string SHA512Sum;
  std::string Filename;
  std::string SHA1Sum;
};

struct RuntimePrerequisite {
  std::string Command;
  std::string Filename;
  std::string Name;
  std::vector<std::string> SubCommands;
  int64_t ExecutionTimeout = 0;
  int64_t SizeInMB = 0;
  std::string SHA1Sum;
  std::string SHA256Sum;
  std::string SHA512Sum;
  std::vector<response_builder::CompSigInfo> CompSigInfo;
  std::string ComponentLocation;
};

struct VersionInfo {
  std::string Target;
  std::string Version;
};

struct Recommendation {
  std::string ComplianceLevel;
  std::string DeviceContext;
  std::string DeviceName;
  std::string RecommendedVersion;
  std::string Target;
  std::string Version;
};

// The detail of one step.
struct SequenceDetail {
  std::string Category;
  std::string ComplianceLevel;
  std::string ComponentCategory;
  std::string ComponentLocation;
  std::string ComponentName;
  int64_t ComponentSizeInKB = 0;
  std::string ComponentType;  // for the builders only; never written
  std::vector<std::string> CompsigList;
  std::string Configuration;
  std::string Criticality;
  std::vector<CustomerAdvisory> CustomerAdvisories;
  std::vector<std::string> DependsOn;
  std::string DeviceClass;
  std::string DeviceDescription;
  std::string DeviceName;
  std::string Enhancements;
  std::string ExecutionParameters;
  std::string Filename;
  std::string Fixes;
  std::vector<VersionInfo> InstalledVersion;
  bool IsInstallable = false;
  std::string IsInstallableReason;
  bool IsSelected = false;
  std::string PackageVersion;
  bool RebootRequired = false;
  std::vector<response_builder::Recommendation> Recommendation;
  bool RequiresServerPowerOff = false;
  std::string SHA1Sum;
  std::string SHA256Sum;
  std::string SHA512Sum;
  std::string SupportURL;
};

struct UnMatchedCategoryFilterTarget {
  std::string Target;
  std::string DeviceName;
};

struct UnMatchedCategoryFilter {
  std::vector<UnMatchedCategoryFilterTarget> IncludedTargets;
  std::vector<UnMatchedCategoryFilterTarget> ExcludedTargets;
};

struct Response {
  std::vector<DeniedListEntry> AffectedList;
  payload::AuthenticationDetails AuthenticationDetails;
  std::string AuthenticationMethod;
  response_builder::SkiplarkRequired SkiplarkRequired;
  std::string CompLocation;
  std::string ComponentDownloadServer;
  std::optional<response_builder::ComponentsSkippedFor> ComponentsSkippedFor;
  bool NoProxy = false;
  std::vector<DeniedListEntry> DeniedList;
  std::vector<DependencyFailure> DependencyFailures;
  response_builder::ExtendedInfo ExtendedInfo;
  response_builder::InstallSet InstallSet;
  int64_t InstallSetSizeInMB = 0;
  int64_t OverallExecutionTimeoutMinutes = 0;
  bool PLDMComponentsSelectedForUpdate = false;
  std::vector<Prerequisite> Prerequisites;
  std::string RDADownloadServer;
  std::string RecommendedUpdateType;
  bool RetryFirmwareUpdate = false;
  int64_t ReturnCode = 0;
  std::vector<RuntimePrerequisite> RuntimeUpdatePrerequisites;
  std::string SchemaVersion;
  std::vector<SequenceDetail> SequenceDetails;
  bool ServerNeedsRebootForActivation = false;
  bool ServerNeedsRebootForInstall = false;
  bool SoftwareUpdateRequired = false;
  bool TypeDComponentsSelectedForUpdate = false;
  std::vector<UnMatchedCategoryFilter> UnMatchedCategoryFilters;
  std::vector<std::string> WinnowedOutComponents;
};

// A response with every default in place: "online", no schema version, empty lists.
Response NewResponse();

// ---- analysis answer ----

struct GTCheckResult {
  std::string Status;
  std::string ReferenceId;
};

struct NumberofComponents {
  int64_t Downgrade = 0;
  int64_t Upgrade = 0;
  int64_t UpToDate = 0;
  int64_t Total = 0;
};

// Same lists as ComponentsSkippedFor, written in another key order.
struct ComponentsForType {
  std::vector<std::string> Downgrade;
  std::vector<std::string> Upgrade;
  std::vector<std::string> UpToDate;
};

struct PreflightComponentInfo {
  std::string Name;
  std::string Version;
};

struct RuntimeAgentUpdatable {
  bool Firmware = false;
  bool Software = false;
};

struct UpdatableByInfo {
  bool BMC = false;
  bool UEFI = false;
  response_builder::RuntimeAgentUpdatable RuntimeAgent;
};

struct UpdateInfo {
  std::vector<DeniedListEntry> AffectedList;
  std::string TypeOfUpdate;
  std::string Criticality;
  response_builder::NumberofComponents NumberofComponents;
  ComponentsForType ComponentsSelectedFor;
  ComponentsForType ComponentsSkippedFor;
  std::vector<PreflightComponentInfo> ComponentsSelectedOutside;
  std::vector<DeniedListEntry> DeniedList;
  UpdatableByInfo UpdatableBy;
};

struct PrerequisitesRequiredForUpdate {
  response_builder::ExtendedInfo ExtendedInfo;
  std::vector<UnMatchedCategoryFilter> UnMatchedCategoryFilters;
};

struct PreflightAPIResponse {
  int64_t ReturnCode = 0;
  std::string RecommendedUpdateType;
  bool RetryFirmwareUpdate = false;
  bool ServerNeedsRebootForInstall = false;
  bool ServerNeedsRebootForActivation = false;
  std::string GracefulShutdown;
  int64_t OverallExecutionTimeoutMinutes = 0;
  int64_t InstallSetSizeInMB = 0;
  bool HasDependencyFailures = false;
  bool TypeDComponentsSelectedForUpdate = false;
  bool PLDMComponentsSelectedForUpdate = false;
  GTCheckResult GTCheck;
  bool IsStagingPathValid = false;
  response_builder::UpdateInfo UpdateInfo;
  response_builder::PrerequisitesRequiredForUpdate PrerequisitesRequiredForUpdate;
  response_builder::SkiplarkRequired SkiplarkRequired;
};

struct ExtendedErrorMessage {
  std::string MessageId;
  std::string Message;
  std::string Severity;
  std::vector<std::string> MessageArgs;
  std::string Resolution;
};

struct ErrorDetail {
  std::string Code;
  std::string Message;
  std::vector<ExtendedErrorMessage> ExtendedInfo;
};

// The error body of the analysis route.
struct ErrorResponse {
  ErrorDetail Error;
};

// The step writer picks its keys by Command, so SequenceItem has a codec rather than a field table.
void WriteSequenceItem(common::json::Writer& writer, const SequenceItem& item);

// The whole document as compact JSON.
std::string EncodeResponse(const Response& response);

}  // namespace solver::response_builder

template <> struct common::json::Codec<solver::response_builder::SequenceItem> {
  static common::Status read(const rapidjson::Value& value,
                             solver::response_builder::SequenceItem& out);
  static void write(common::json::Writer& writer,
                    const solver::response_builder::SequenceItem& value) {
    solver::response_builder::WriteSequenceItem(writer, value);
  }
};

// Field tables; declared here so every user encodes the records the same way.
namespace solver::response_builder {

OSTREL_JSON_FIELDS(SkiplarkRequired, field("PLDM", &SkiplarkRequired::PLDM),
                   field("Morva", &SkiplarkRequired::Morva))

OSTREL_JSON_FIELDS(ComponentsSkippedFor, field("Downgrade", &ComponentsSkippedFor::Downgrade),
                   field("UpToDate", &ComponentsSkippedFor::UpToDate),
                   field("Upgrade", &ComponentsSkippedFor::Upgrade))

OSTREL_JSON_FIELDS(DeniedListEntry, field("ComplianceLevel", &DeniedListEntry::ComplianceLevel),
                   field("CustomerAdvisories", &DeniedListEntry::CustomerAdvisories),
                   field("DependentComponent", &DeniedListEntry::DependentComponent),
                   field("Description", &DeniedListEntry::Description),
                   field("Filename", &DeniedListEntry::Filename),
                   field("InstalledVersion", &DeniedListEntry::InstalledVersion),
                   field("Reason", &DeniedListEntry::Reason),
                   field("RecommendedBundle", &DeniedListEntry::RecommendedBundle),
                   field("RecommendedVersion", &DeniedListEntry::RecommendedVersion))

OSTREL_JSON_FIELDS(DependencyDetail, field("Name", &DependencyDetail::Name),
                   field("FileName", &DependencyDetail::FileName),
                   field("KeyIdentifier", &DependencyDetail::SWKey),
                   field("MatchRule", &DependencyDetail::MatchRule),
                   field("RequiredVersion", &DependencyDetail::RequiredVersion),
                   field("AvailableVersionInBundle", &DependencyDetail::AvailableVersion),
                   field("PresentInInstallset", &DependencyDetail::PresentInInstallset),
                   field("FoundInBundle", &DependencyDetail::FoundInBundle),
                   field("Description", &DependencyDetail::Description),
                   field("RetryFirmwareUpdate", &DependencyDetail::RetryFirmwareUpdate),
                   field("InstalledVersion", &DependencyDetail::InstalledVersion))

OSTREL_JSON_FIELDS(DependencyComponent, field("Relation", &DependencyComponent::Relation),
                   field("DependentComponentList", &DependencyComponent::DependencyList))

OSTREL_JSON_FIELDS(DependencyComponentInfo, field("Relation", &DependencyComponentInfo::Relation),
                   field("DependentComponentLists", &DependencyComponentInfo::DependencyCompList))

OSTREL_JSON_FIELDS(InstallationDependency,
                   field("DependentComponentsInfo", &InstallationDependency::ComponentInfo))

OSTREL_JSON_FIELDS(DependencyFailure, field("Name", &DependencyFailure::Name),
                   field("Component", &DependencyFailure::Component),
                   field("FailureMessage", &DependencyFailure::FailureMessage),
                   field("InstallationDependency", &DependencyFailure::InstallationDependency,
                         omitEmpty))

OSTREL_JSON_FIELDS(ExtendedInfoMessage,
                   field("MessageId", &ExtendedInfoMessage::MessageID, omitEmpty),
                   field("Description", &ExtendedInfoMessage::Description, omitEmpty),
                   field("Type", &ExtendedInfoMessage::MessageType, omitEmpty),
                   field("Severity", &ExtendedInfoMessage::Severity, omitEmpty),
                   field("Resolution", &ExtendedInfoMessage::Resolution, omitEmpty))

OSTREL_JSON_FIELDS(ExtendedInfo, field("DependencyFailures", &ExtendedInfo::DependencyFailures),
                   field("Messages", &ExtendedInfo::Messages))

OSTREL_JSON_FIELDS(InstallSet, field("Description", &InstallSet::Description),
                   field("IsRecovery", &InstallSet::IsRecovery), field("Name", &InstallSet::Name),
                   field("Sequence", &InstallSet::Sequence))

OSTREL_JSON_FIELDS(CompSigInfo, field("SHA256Sum", &CompSigInfo::SHA256Sum),
                   field("SHA512Sum", &CompSigInfo::SHA512Sum, omitEmpty),
                   field("Filename", &CompSigInfo::Filename),
                   field("SHA1Sum", &CompSigInfo::SHA1Sum))

OSTREL_JSON_FIELDS(RuntimePrerequisite, field("Command", &RuntimePrerequisite::Command),
                   field("Filename", &RuntimePrerequisite::Filename),
                   field("Name", &RuntimePrerequisite::Name),
                   field("SubCommands", &RuntimePrerequisite::SubCommands),
                   field("ExecutionTimeoutMinutes", &RuntimePrerequisite::ExecutionTimeout),
                   field("SizeInMB", &RuntimePrerequisite::SizeInMB),
                   field("SHA1Sum", &RuntimePrerequisite::SHA1Sum),
                   field("SHA256Sum", &RuntimePrerequisite::SHA256Sum),
                   field("SHA512Sum", &RuntimePrerequisite::SHA512Sum, omitEmpty),
                   field("CompSigInfo", &RuntimePrerequisite::CompSigInfo),
                   field("ComponentLocation", &RuntimePrerequisite::ComponentLocation))

OSTREL_JSON_FIELDS(VersionInfo, field("Target", &VersionInfo::Target),
                   field("Version", &VersionInfo::Version))

OSTREL_JSON_FIELDS(Recommendation, field("ComplianceLevel", &Recommendation::ComplianceLevel),
                   field("DeviceContext", &Recommendation::DeviceContext),
                   field("DeviceName", &Recommendation::DeviceName),
                   field("RecommendedVersion", &Recommendation::RecommendedVersion),
                   field("Target", &Recommendation::Target),
                   field("Version", &Recommendation::Version))

OSTREL_JSON_FIELDS(SequenceDetail, field("Category", &SequenceDetail::Category),
                   field("ComplianceLevel", &SequenceDetail::ComplianceLevel),
                   field("ComponentCategory", &SequenceDetail::ComponentCategory),
                   field("ComponentLocation", &SequenceDetail::ComponentLocation),
                   field("ComponentName", &SequenceDetail::ComponentName),
                   field("ComponentSizeInKB", &SequenceDetail::ComponentSizeInKB),
                   field("CompsigList", &SequenceDetail::CompsigList),
                   field("Configuration", &SequenceDetail::Configuration),
                   field("Criticality", &SequenceDetail::Criticality),
                   field("CustomerAdvisories", &SequenceDetail::CustomerAdvisories, omitEmpty),
                   field("DependsOn", &SequenceDetail::DependsOn),
                   field("DeviceClass", &SequenceDetail::DeviceClass),
                   field("DeviceDescription", &SequenceDetail::DeviceDescription),
                   field("DeviceName", &SequenceDetail::DeviceName),
                   field("Enhancements", &SequenceDetail::Enhancements),
                   field("ExecutionParameters", &SequenceDetail::ExecutionParameters),
                   field("Filename", &SequenceDetail::Filename),
                   field("Fixes", &SequenceDetail::Fixes),
                   field("InstalledVersion", &SequenceDetail::InstalledVersion, omitEmpty),
                   field("IsInstallable", &SequenceDetail::IsInstallable),
                   field("IsInstallableReason", &SequenceDetail::IsInstallableReason),
                   field("IsSelected", &SequenceDetail::IsSelected),
                   field("PackageVersion", &SequenceDetail::PackageVersion),
                   field("RebootRequired", &SequenceDetail::RebootRequired),
                   field("Recommendation", &SequenceDetail::Recommendation, omitEmpty),
                   field("RequiresServerPowerOff", &SequenceDetail::RequiresServerPowerOff),
                   field("SHA1Sum", &SequenceDetail::SHA1Sum),
                   field("SHA256Sum", &SequenceDetail::SHA256Sum),
                   field("SHA512Sum", &SequenceDetail::SHA512Sum, omitEmpty),
                   field("SupportURL", &SequenceDetail::SupportURL))

OSTREL_JSON_FIELDS(UnMatchedCategoryFilterTarget,
                   field("Target", &UnMatchedCategoryFilterTarget::Target),
                   field("DeviceName", &UnMatchedCategoryFilterTarget::DeviceName))

OSTREL_JSON_FIELDS(UnMatchedCategoryFilter,
                   field("IncludedTargets", &UnMatchedCategoryFilter::IncludedTargets),
                   field("ExcludedTargets", &UnMatchedCategoryFilter::ExcludedTargets))

OSTREL_JSON_FIELDS(
    Response, field("AffectedList", &Response::AffectedList),
    field("AuthenticationDetails", &Response::AuthenticationDetails),
    field("AuthenticationMethod", &Response::AuthenticationMethod),
    field("SkiplarkRequired", &Response::SkiplarkRequired),
    field("CompLocation", &Response::CompLocation),
    field("ComponentDownloadServer", &Response::ComponentDownloadServer),
    field("ComponentsSkippedFor", &Response::ComponentsSkippedFor, omitEmpty),
    field("NoProxy", &Response::NoProxy, omitEmpty), field("DeniedList", &Response::DeniedList),
    field("DependencyFailures", &Response::DependencyFailures),
    field("ExtendedInfo", &Response::ExtendedInfo), field("InstallSet", &Response::InstallSet),
    field("InstallSetSizeInMB", &Response::InstallSetSizeInMB),
    field("OverallExecutionTimeoutMinutes", &Response::OverallExecutionTimeoutMinutes),
    field("PLDMComponentsSelectedForUpdate", &Response::PLDMComponentsSelectedForUpdate),
    field("Prerequisites", &Response::Prerequisites),
    field("RDADownloadServer", &Response::RDADownloadServer, omitEmpty),
    field("RecommendedUpdateType", &Response::RecommendedUpdateType),
    field("RetryFirmwareUpdate", &Response::RetryFirmwareUpdate),
    field("ReturnCode", &Response::ReturnCode),
    field("RuntimeUpdatePrerequisites", &Response::RuntimeUpdatePrerequisites),
    field("SchemaVersion", &Response::SchemaVersion),
    field("SequenceDetails", &Response::SequenceDetails),
    field("ServerNeedsRebootForActivation", &Response::ServerNeedsRebootForActivation),
    field("ServerNeedsRebootForInstall", &Response::ServerNeedsRebootForInstall),
    field("SoftwareUpdateRequired", &Response::SoftwareUpdateRequired),
    field("TypeDComponentsSelectedForUpdate", &Response::TypeDComponentsSelectedForUpdate),
    field("UnMatchedCategoryFilters", &Response::UnMatchedCategoryFilters),
    field("WinnowedOutComponents", &Response::WinnowedOutComponents))

OSTREL_JSON_FIELDS(GTCheckResult, field("Status", &GTCheckResult::Status),
                   field("ReferenceId", &GTCheckResult::ReferenceId))

OSTREL_JSON_FIELDS(NumberofComponents, field("Downgrade", &NumberofComponents::Downgrade),
                   field("Upgrade", &NumberofComponents::Upgrade),
                   field("UpToDate", &NumberofComponents::UpToDate),
                   field("Total", &NumberofComponents::Total))

OSTREL_JSON_FIELDS(ComponentsForType, field("Downgrade", &ComponentsForType::Downgrade),
                   field("Upgrade", &ComponentsForType::Upgrade),
                   field("UpToDate", &ComponentsForType::UpToDate))

OSTREL_JSON_FIELDS(PreflightComponentInfo, field("Name", &PreflightComponentInfo::Name, omitEmpty),
                   field("Version", &PreflightComponentInfo::Version, omitEmpty))

OSTREL_JSON_FIELDS(RuntimeAgentUpdatable, field("Firmware", &RuntimeAgentUpdatable::Firmware),
                   field("Software", &RuntimeAgentUpdatable::Software))

OSTREL_JSON_FIELDS(UpdatableByInfo, field("Bmc", &UpdatableByInfo::BMC),
                   field("Uefi", &UpdatableByInfo::UEFI),
                   field("RuntimeAgent", &UpdatableByInfo::RuntimeAgent))

OSTREL_JSON_FIELDS(UpdateInfo, field("AffectedList", &UpdateInfo::AffectedList),
                   field("TypeOfUpdate", &UpdateInfo::TypeOfUpdate, omitEmpty),
                   field("Criticality", &UpdateInfo::Criticality, omitEmpty),
                   field("NumberofComponents", &UpdateInfo::NumberofComponents),
                   field("ComponentsSelectedFor", &UpdateInfo::ComponentsSelectedFor),
                   field("ComponentsSkippedFor", &UpdateInfo::ComponentsSkippedFor),
                   field("ComponentsSelectedOutsideOfBL", &UpdateInfo::ComponentsSelectedOutside),
                   field("DeniedList", &UpdateInfo::DeniedList),
                   field("UpdatableBy", &UpdateInfo::UpdatableBy))

OSTREL_JSON_FIELDS(PrerequisitesRequiredForUpdate,
                   field("ExtendedInfo", &PrerequisitesRequiredForUpdate::ExtendedInfo),
                   field("UnMatchedCategoryFilters",
                         &PrerequisitesRequiredForUpdate::UnMatchedCategoryFilters))

OSTREL_JSON_FIELDS(
    PreflightAPIResponse, field("ReturnCode", &PreflightAPIResponse::ReturnCode),
    field("RecommendedUpdateType", &PreflightAPIResponse::RecommendedUpdateType, omitEmpty),
    field("RetryFirmwareUpdate", &PreflightAPIResponse::RetryFirmwareUpdate),
    field("ServerNeedsRebootForInstall", &PreflightAPIResponse::ServerNeedsRebootForInstall),
    field("ServerNeedsRebootForActivation", &PreflightAPIResponse::ServerNeedsRebootForActivation),
    field("GracefulShutdown", &PreflightAPIResponse::GracefulShutdown, omitEmpty),
    field("OverallExecutionTimeoutMinutes", &PreflightAPIResponse::OverallExecutionTimeoutMinutes),
    field("InstallSetSizeInMB", &PreflightAPIResponse::InstallSetSizeInMB),
    field("HasDependencyFailures", &PreflightAPIResponse::HasDependencyFailures),
    field("TypeDComponentsSelectedForUpdate",
          &PreflightAPIResponse::TypeDComponentsSelectedForUpdate),
    field("PLDMComponentsSelectedForUpdate",
          &PreflightAPIResponse::PLDMComponentsSelectedForUpdate),
    field("GTCheck", &PreflightAPIResponse::GTCheck),
    field("IsStagingPathValid", &PreflightAPIResponse::IsStagingPathValid),
    field("UpdateInfo", &PreflightAPIResponse::UpdateInfo),
    field("PrerequisitesRequiredForUpdate", &PreflightAPIResponse::PrerequisitesRequiredForUpdate),
    field("SkiplarkRequired", &PreflightAPIResponse::SkiplarkRequired))

OSTREL_JSON_FIELDS(ExtendedErrorMessage,
                   field("MessageId", &ExtendedErrorMessage::MessageId, omitEmpty),
                   field("Message", &ExtendedErrorMessage::Message, omitEmpty),
                   field("Severity", &ExtendedErrorMessage::Severity, omitEmpty),
                   field("MessageArgs", &ExtendedErrorMessage::MessageArgs, omitEmpty),
                   field("Resolution", &ExtendedErrorMessage::Resolution, omitEmpty))

OSTREL_JSON_FIELDS(ErrorDetail, field("Code", &ErrorDetail::Code, omitEmpty),
                   field("Message", &ErrorDetail::Message, omitEmpty),
                   field("Message.ExtendedInfo", &ErrorDetail::ExtendedInfo, omitEmpty))

OSTREL_JSON_FIELDS(ErrorResponse, field("Error", &ErrorResponse::Error))

}  // namespace solver::response_builder
