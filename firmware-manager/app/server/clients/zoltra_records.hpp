// The solver's request and reply records as Ostrel Server reads them. Members the server never
// reads are kept only when an artefact of the decoded reply should show them; free-form lists stay
// raw JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/bundle_details_records.hpp"
#include "common/json.hpp"
#include "common/solver_records_json.hpp"

namespace fm::clients {

using common::json::RawJson;

// Declared once with the solver, which writes them.
using common::zoltra::AuthenticationDetails;
using common::zoltra::Recommendation;
using common::zoltra::SkiplarkRequired;

struct ExtendedInfoMessage {
  std::string MessageId;
  std::string Description;
  std::string Severity;
  std::string Resolution;
};
OSTREL_JSON_FIELDS(ExtendedInfoMessage, field("MessageId", &ExtendedInfoMessage::MessageId),
                   field("Description", &ExtendedInfoMessage::Description),
                   field("Severity", &ExtendedInfoMessage::Severity),
                   field("Resolution", &ExtendedInfoMessage::Resolution))

// The solver's validation messages, read tolerantly: a list that is not an array reads as empty,
// an element that is not an object is skipped and a member that is not a text reads as empty, so
// the reply's check sees every message with text instead of the whole reply failing to decode.
struct ExtendedInfoMessages : std::vector<ExtendedInfoMessage> {
  using std::vector<ExtendedInfoMessage>::vector;
};

}  // namespace fm::clients

template <> struct common::json::Codec<fm::clients::ExtendedInfoMessages> {
  static common::Status read(const rapidjson::Value& value, fm::clients::ExtendedInfoMessages& out);
  static void write(common::json::Writer& writer, const fm::clients::ExtendedInfoMessages& value) {
    writer.write(static_cast<const std::vector<fm::clients::ExtendedInfoMessage>&>(value));
  }
  static bool isEmpty(const fm::clients::ExtendedInfoMessages& value) { return value.empty(); }
};

namespace fm::clients {

struct DependentComponent {
  std::string Name;
  std::string FileName;
  std::string KeyIdentifier;
  std::string MatchRule;
  std::string RequiredVersion;
  std::string AvailableVersionInBundle;
  bool PresentInInstallset = false;
  std::string FoundInBundle;
  std::string Description;
  bool RetryFirmwareUpdate = false;
  std::string InstalledVersion;
};
OSTREL_JSON_FIELDS(DependentComponent, field("Name", &DependentComponent::Name),
                   field("FileName", &DependentComponent::FileName),
                   field("KeyIdentifier", &DependentComponent::KeyIdentifier),
                   field("MatchRule", &DependentComponent::MatchRule),
                   field("RequiredVersion", &DependentComponent::RequiredVersion),
                   field("AvailableVersionInBundle", &DependentComponent::AvailableVersionInBundle),
                   field("PresentInInstallset", &DependentComponent::PresentInInstallset),
                   field("FoundInBundle", &DependentComponent::FoundInBundle),
                   field("Description", &DependentComponent::Description),
                   field("RetryFirmwareUpdate", &DependentComponent::RetryFirmwareUpdate),
                   field("InstalledVersion", &DependentComponent::InstalledVersion))

struct DependentComponentList {
  std::string Relation;
  std::vector<DependentComponent> DependentComponentList;
};
OSTREL_JSON_FIELDS(DependentComponentList, field("Relation", &DependentComponentList::Relation),
                   field("DependentComponentList", &DependentComponentList::DependentComponentList))

struct DependentComponentsInfo {
  std::string Relation;
  std::vector<DependentComponentList> DependentComponentLists;
};
OSTREL_JSON_FIELDS(DependentComponentsInfo, field("Relation", &DependentComponentsInfo::Relation),
                   field("DependentComponentLists",
                         &DependentComponentsInfo::DependentComponentLists))

struct InstallationDependency {
  fm::clients::DependentComponentsInfo DependentComponentsInfo;
};
OSTREL_JSON_FIELDS(InstallationDependency, field("DependentComponentsInfo",
                                                 &InstallationDependency::DependentComponentsInfo))

struct DependencyFailure {
  std::string Name;
  std::string Component;
  std::vector<std::string> FailureMessage;
  std::optional<fm::clients::InstallationDependency> InstallationDependency;
};
OSTREL_JSON_FIELDS(DependencyFailure, field("Name", &DependencyFailure::Name),
                   field("Component", &DependencyFailure::Component),
                   field("FailureMessage", &DependencyFailure::FailureMessage),
                   field("InstallationDependency", &DependencyFailure::InstallationDependency,
                         omitEmpty))

struct ExtendedInfo {
  std::vector<DependencyFailure> DependencyFailures;
  ExtendedInfoMessages Messages;
};
OSTREL_JSON_FIELDS(ExtendedInfo, field("DependencyFailures", &ExtendedInfo::DependencyFailures),
                   field("Messages", &ExtendedInfo::Messages))

struct SequenceItem {
  std::string Command;
  int64_t ExecutionTimeoutMinutes = 0;
  std::string Filename;
  std::string Name;
  std::optional<std::vector<std::string>> UpdatableBy;
  int64_t WaitTimeSeconds = 0;
};
OSTREL_JSON_FIELDS(SequenceItem, field("Command", &SequenceItem::Command),
                   field("ExecutionTimeoutMinutes", &SequenceItem::ExecutionTimeoutMinutes),
                   field("Filename", &SequenceItem::Filename, omitEmpty),
                   field("Name", &SequenceItem::Name),
                   field("UpdatableBy", &SequenceItem::UpdatableBy),
                   field("WaitTimeSeconds", &SequenceItem::WaitTimeSeconds))

struct FirmwareImage {
  std::string FileName;
  bool DirectDownload = false;
  std::string ImageType;
  int64_t Size = 0;
};
OSTREL_JSON_FIELDS(FirmwareImage, field("FileName", &FirmwareImage::FileName),
                   field("DirectDownload", &FirmwareImage::DirectDownload),
                   field("ImageType", &FirmwareImage::ImageType),
                   field("Size", &FirmwareImage::Size, omitEmpty))

struct ManifestDevice {
  std::string DeviceName;
  std::string Target;
  std::string Version;
  std::vector<FirmwareImage> FirmwareImages;
};
OSTREL_JSON_FIELDS(ManifestDevice, field("DeviceName", &ManifestDevice::DeviceName),
                   field("Target", &ManifestDevice::Target),
                   field("Version", &ManifestDevice::Version),
                   field("FirmwareImages", &ManifestDevice::FirmwareImages))

struct ManifestDevices {
  std::vector<ManifestDevice> Device;
};
OSTREL_JSON_FIELDS(ManifestDevices, field("Device", &ManifestDevices::Device))

struct ManifestRecord {
  int64_t BundleIndex = 0;
  std::string ComponentLocation;
  std::string DeviceClass;
  ManifestDevices Devices;
  std::string Name;
  std::vector<std::string> Constraints;
};
OSTREL_JSON_FIELDS(ManifestRecord, field("BundleIndex", &ManifestRecord::BundleIndex),
                   field("ComponentLocation", &ManifestRecord::ComponentLocation),
                   field("DeviceClass", &ManifestRecord::DeviceClass),
                   field("Devices", &ManifestRecord::Devices), field("Name", &ManifestRecord::Name),
                   field("Constraints", &ManifestRecord::Constraints, omitEmpty))

// One install set of the solver's answer; the update job writes it back member for member as an
// install-set file.
struct InstallSet {
  std::string Description;
  bool IsRecovery = false;
  std::string Name;
  std::optional<std::vector<SequenceItem>> Sequence;
  std::string ComponentDownloadServer;
  std::vector<ManifestRecord> Manifest;
};
OSTREL_JSON_FIELDS(InstallSet, field("Description", &InstallSet::Description, omitEmpty),
                   field("IsRecovery", &InstallSet::IsRecovery, omitEmpty),
                   field("Name", &InstallSet::Name, omitEmpty),
                   field("Sequence", &InstallSet::Sequence),
                   field("ComponentDownloadServer", &InstallSet::ComponentDownloadServer,
                         omitEmpty),
                   field("Manifest", &InstallSet::Manifest, omitEmpty))

struct VersionEntry {
  std::string Target;
  std::string Version;
};
OSTREL_JSON_FIELDS(VersionEntry, field("Target", &VersionEntry::Target),
                   field("Version", &VersionEntry::Version))

struct SequenceDetail {
  std::string ComplianceLevel;
  std::string ComponentCategory;
  std::string ComponentLocation;
  std::string ComponentName;
  int64_t ComponentSizeInKB = 0;
  std::vector<std::string> CompsigList;
  std::string Configuration;
  std::string Criticality;
  RawJson DependsOn;
  std::string DeviceClass;
  std::string DeviceDescription;
  std::string DeviceName;
  std::string ExecutionParameters;
  std::string Filename;
  std::vector<VersionEntry> InstalledVersion;
  bool IsInstallable = false;
  std::string IsInstallableReason;
  bool IsSelected = false;
  std::string PackageVersion;
  bool RebootRequired = false;
  std::vector<fm::clients::Recommendation> Recommendation;
  bool RequiresServerPowerOff = false;
  std::string SHA1Sum;
  std::string SHA256Sum;
  std::string SupportURL;
};
OSTREL_JSON_FIELDS(SequenceDetail, field("ComplianceLevel", &SequenceDetail::ComplianceLevel),
                   field("ComponentCategory", &SequenceDetail::ComponentCategory),
                   field("ComponentLocation", &SequenceDetail::ComponentLocation),
                   field("ComponentName", &SequenceDetail::ComponentName),
                   field("ComponentSizeInKB", &SequenceDetail::ComponentSizeInKB),
                   field("CompsigList", &SequenceDetail::CompsigList),
                   field("Configuration", &SequenceDetail::Configuration),
                   field("Criticality", &SequenceDetail::Criticality),
                   field("DependsOn", &SequenceDetail::DependsOn),
                   field("DeviceClass", &SequenceDetail::DeviceClass),
                   field("DeviceDescription", &SequenceDetail::DeviceDescription),
                   field("DeviceName", &SequenceDetail::DeviceName),
                   field("ExecutionParameters", &SequenceDetail::ExecutionParameters),
                   field("Filename", &SequenceDetail::Filename),
                   field("InstalledVersion", &SequenceDetail::InstalledVersion),
                   field("IsInstallable", &SequenceDetail::IsInstallable),
                   field("IsInstallableReason", &SequenceDetail::IsInstallableReason),
                   field("IsSelected", &SequenceDetail::IsSelected),
                   field("PackageVersion", &SequenceDetail::PackageVersion),
                   field("RebootRequired", &SequenceDetail::RebootRequired),
                   field("Recommendation", &SequenceDetail::Recommendation),
                   field("RequiresServerPowerOff", &SequenceDetail::RequiresServerPowerOff),
                   field("SHA1Sum", &SequenceDetail::SHA1Sum),
                   field("SHA256Sum", &SequenceDetail::SHA256Sum),
                   field("SupportURL", &SequenceDetail::SupportURL))

struct CompSigInfo {
  std::string SHA256Sum;
  std::string Filename;
  std::string SHA1Sum;
};
OSTREL_JSON_FIELDS(CompSigInfo, field("SHA256Sum", &CompSigInfo::SHA256Sum),
                   field("Filename", &CompSigInfo::Filename),
                   field("SHA1Sum", &CompSigInfo::SHA1Sum))

struct RuntimeUpdatePrerequisite {
  std::string Command;
  std::string Filename;
  std::string Name;
  std::vector<std::string> SubCommands;
  int64_t ExecutionTimeoutMinutes = 0;
  int64_t SizeInMB = 0;
  std::string SHA1Sum;
  std::string SHA256Sum;
  std::vector<fm::clients::CompSigInfo> CompSigInfo;
  std::string ComponentLocation;
};
OSTREL_JSON_FIELDS(RuntimeUpdatePrerequisite, field("Command", &RuntimeUpdatePrerequisite::Command),
                   field("Filename", &RuntimeUpdatePrerequisite::Filename),
                   field("Name", &RuntimeUpdatePrerequisite::Name),
                   field("SubCommands", &RuntimeUpdatePrerequisite::SubCommands),
                   field("ExecutionTimeoutMinutes",
                         &RuntimeUpdatePrerequisite::ExecutionTimeoutMinutes),
                   field("SizeInMB", &RuntimeUpdatePrerequisite::SizeInMB),
                   field("SHA1Sum", &RuntimeUpdatePrerequisite::SHA1Sum),
                   field("SHA256Sum", &RuntimeUpdatePrerequisite::SHA256Sum),
                   field("CompSigInfo", &RuntimeUpdatePrerequisite::CompSigInfo),
                   field("ComponentLocation", &RuntimeUpdatePrerequisite::ComponentLocation))

struct CalculateResponse {
  int64_t ReturnCode = 0;
  std::optional<fm::clients::InstallSet> InstallSet;
  std::string ErrorMsg;
  std::string SchemaVersion;
  std::vector<SequenceDetail> SequenceDetails;
  int64_t InstallSetSizeInMB = 0;
  int64_t OverallExecutionTimeoutMinutes = 0;
  std::string RecommendedUpdateType;
  bool ServerNeedsRebootForActivation = false;
  bool ServerNeedsRebootForInstall = false;
  bool SoftwareUpdateRequired = false;
  bool PLDMComponentsSelectedForUpdate = false;
  bool TypeDComponentsSelectedForUpdate = false;
  bool RetryFirmwareUpdate = false;
  std::vector<RuntimeUpdatePrerequisite> RuntimeUpdatePrerequisites;
  std::vector<fm::clients::InstallSet> Prerequisites;
  RawJson AffectedList;
  RawJson DeniedList;
  RawJson DependencyFailures;
  RawJson UnMatchedCategoryFilters;
  std::vector<std::string> WinnowedOutComponents;
  std::string ComponentDownloadServer;
  std::string CompLocation;
  std::string AuthenticationMethod;
  fm::clients::AuthenticationDetails AuthenticationDetails;
  fm::clients::SkiplarkRequired SkiplarkRequired;
  fm::clients::ExtendedInfo ExtendedInfo;
};
OSTREL_JSON_FIELDS(
    CalculateResponse, field("ReturnCode", &CalculateResponse::ReturnCode),
    field("InstallSet", &CalculateResponse::InstallSet, omitEmpty),
    field("ErrorMsg", &CalculateResponse::ErrorMsg),
    field("SchemaVersion", &CalculateResponse::SchemaVersion),
    field("SequenceDetails", &CalculateResponse::SequenceDetails),
    field("InstallSetSizeInMB", &CalculateResponse::InstallSetSizeInMB),
    field("OverallExecutionTimeoutMinutes", &CalculateResponse::OverallExecutionTimeoutMinutes),
    field("RecommendedUpdateType", &CalculateResponse::RecommendedUpdateType),
    field("ServerNeedsRebootForActivation", &CalculateResponse::ServerNeedsRebootForActivation),
    field("ServerNeedsRebootForInstall", &CalculateResponse::ServerNeedsRebootForInstall),
    field("SoftwareUpdateRequired", &CalculateResponse::SoftwareUpdateRequired),
    field("PLDMComponentsSelectedForUpdate", &CalculateResponse::PLDMComponentsSelectedForUpdate),
    field("TypeDComponentsSelectedForUpdate", &CalculateResponse::TypeDComponentsSelectedForUpdate),
    field("RetryFirmwareUpdate", &CalculateResponse::RetryFirmwareUpdate),
    field("RuntimeUpdatePrerequisites", &CalculateResponse::RuntimeUpdatePrerequisites),
    field("Prerequisites", &CalculateResponse::Prerequisites),
    field("AffectedList", &CalculateResponse::AffectedList),
    field("DeniedList", &CalculateResponse::DeniedList),
    field("DependencyFailures", &CalculateResponse::DependencyFailures),
    field("UnMatchedCategoryFilters", &CalculateResponse::UnMatchedCategoryFilters),
    field("WinnowedOutComponents", &CalculateResponse::WinnowedOutComponents),
    field("ComponentDownloadServer", &CalculateResponse::ComponentDownloadServer),
    field("CompLocation", &CalculateResponse::CompLocation),
    field("AuthenticationMethod", &CalculateResponse::AuthenticationMethod),
    field("AuthenticationDetails", &CalculateResponse::AuthenticationDetails),
    field("SkiplarkRequired", &CalculateResponse::SkiplarkRequired),
    field("ExtendedInfo", &CalculateResponse::ExtendedInfo))

struct GTCheck {
  std::string Status;
  std::string ReferenceId;
};
OSTREL_JSON_FIELDS(GTCheck, field("Status", &GTCheck::Status),
                   field("ReferenceId", &GTCheck::ReferenceId))

struct NumberofComponents {
  int64_t Downgrade = 0;
  int64_t Upgrade = 0;
  int64_t UpToDate = 0;
  int64_t Total = 0;
};
OSTREL_JSON_FIELDS(NumberofComponents, field("Downgrade", &NumberofComponents::Downgrade),
                   field("Upgrade", &NumberofComponents::Upgrade),
                   field("UpToDate", &NumberofComponents::UpToDate),
                   field("Total", &NumberofComponents::Total))

// Lists stay empty optionals when the solver sent none, so the report can show null for them.
struct ComponentsFor {
  std::optional<std::vector<std::string>> Downgrade;
  std::optional<std::vector<std::string>> Upgrade;
  std::optional<std::vector<std::string>> UpToDate;
};
OSTREL_JSON_FIELDS(ComponentsFor, field("Downgrade", &ComponentsFor::Downgrade),
                   field("Upgrade", &ComponentsFor::Upgrade),
                   field("UpToDate", &ComponentsFor::UpToDate))

struct NameVersion {
  std::string Name;
  std::string Version;
};
OSTREL_JSON_FIELDS(NameVersion, field("Name", &NameVersion::Name),
                   field("Version", &NameVersion::Version))

struct RuntimeAgent {
  bool Firmware = false;
  bool Software = false;
};
OSTREL_JSON_FIELDS(RuntimeAgent, field("Firmware", &RuntimeAgent::Firmware),
                   field("Software", &RuntimeAgent::Software))

struct UpdatableBy {
  bool Bmc = false;
  bool Uefi = false;
  fm::clients::RuntimeAgent RuntimeAgent;
};
OSTREL_JSON_FIELDS(UpdatableBy, field("Bmc", &UpdatableBy::Bmc), field("Uefi", &UpdatableBy::Uefi),
                   field("RuntimeAgent", &UpdatableBy::RuntimeAgent))

struct UpdateInfo {
  std::string TypeOfUpdate;
  std::string Criticality;
  fm::clients::NumberofComponents NumberofComponents;
  ComponentsFor ComponentsSelectedFor;
  ComponentsFor ComponentsSkippedFor;
  std::vector<NameVersion> ComponentsSelectedOutsideOfBL;
  std::vector<NameVersion> DeniedList;
  fm::clients::UpdatableBy UpdatableBy;
};
OSTREL_JSON_FIELDS(UpdateInfo, field("TypeOfUpdate", &UpdateInfo::TypeOfUpdate),
                   field("Criticality", &UpdateInfo::Criticality),
                   field("NumberofComponents", &UpdateInfo::NumberofComponents),
                   field("ComponentsSelectedFor", &UpdateInfo::ComponentsSelectedFor),
                   field("ComponentsSkippedFor", &UpdateInfo::ComponentsSkippedFor),
                   field("ComponentsSelectedOutsideOfBL",
                         &UpdateInfo::ComponentsSelectedOutsideOfBL),
                   field("DeniedList", &UpdateInfo::DeniedList),
                   field("UpdatableBy", &UpdateInfo::UpdatableBy))

struct PrerequisitesRequiredForUpdate {
  fm::clients::ExtendedInfo ExtendedInfo;
};
OSTREL_JSON_FIELDS(PrerequisitesRequiredForUpdate,
                   field("ExtendedInfo", &PrerequisitesRequiredForUpdate::ExtendedInfo))

struct AnalyzeResponse {
  std::string RecommendedUpdateType;
  bool RetryFirmwareUpdate = false;
  bool ServerNeedsRebootForInstall = false;
  bool ServerNeedsRebootForActivation = false;
  std::string GracefulShutdown;
  int64_t OverallExecutionTimeoutMinutes = 0;
  int64_t InstallSetSizeInMB = 0;
  bool HasDependencyFailures = false;
  bool TypeDComponentsSelectedForUpdate = false;
  std::optional<bool> PLDMComponentsSelectedForUpdate;
  std::optional<bool> IsStagingPathValid;
  fm::clients::GTCheck GTCheck;
  fm::clients::UpdateInfo UpdateInfo;
  fm::clients::PrerequisitesRequiredForUpdate PrerequisitesRequiredForUpdate;
  fm::clients::SkiplarkRequired SkiplarkRequired;
};
OSTREL_JSON_FIELDS(
    AnalyzeResponse, field("RecommendedUpdateType", &AnalyzeResponse::RecommendedUpdateType),
    field("RetryFirmwareUpdate", &AnalyzeResponse::RetryFirmwareUpdate),
    field("ServerNeedsRebootForInstall", &AnalyzeResponse::ServerNeedsRebootForInstall),
    field("ServerNeedsRebootForActivation", &AnalyzeResponse::ServerNeedsRebootForActivation),
    field("GracefulShutdown", &AnalyzeResponse::GracefulShutdown),
    field("OverallExecutionTimeoutMinutes", &AnalyzeResponse::OverallExecutionTimeoutMinutes),
    field("InstallSetSizeInMB", &AnalyzeResponse::InstallSetSizeInMB),
    field("HasDependencyFailures", &AnalyzeResponse::HasDependencyFailures),
    field("TypeDComponentsSelectedForUpdate", &AnalyzeResponse::TypeDComponentsSelectedForUpdate),
    field("PLDMComponentsSelectedForUpdate", &AnalyzeResponse::PLDMComponentsSelectedForUpdate,
          omitEmpty),
    field("IsStagingPathValid", &AnalyzeResponse::IsStagingPathValid, omitEmpty),
    field("GTCheck", &AnalyzeResponse::GTCheck), field("UpdateInfo", &AnalyzeResponse::UpdateInfo),
    field("PrerequisitesRequiredForUpdate", &AnalyzeResponse::PrerequisitesRequiredForUpdate),
    field("SkiplarkRequired", &AnalyzeResponse::SkiplarkRequired))

struct ZoltraErrorDetail {
  std::string Code;
  std::string Message;
  RawJson ExtendedInfo;
};
OSTREL_JSON_FIELDS(ZoltraErrorDetail, field("Code", &ZoltraErrorDetail::Code),
                   field("Message", &ZoltraErrorDetail::Message),
                   field("Message.ExtendedInfo", &ZoltraErrorDetail::ExtendedInfo, omitEmpty))

struct ZoltraErrorResponse {
  ZoltraErrorDetail Error;
};
OSTREL_JSON_FIELDS(ZoltraErrorResponse, field("Error", &ZoltraErrorResponse::Error))

using common::bundles::BundleDetailsRequest;
using common::bundles::BundleDetailsResponse;

// Custom-baseline records (lower camel case on the wire).
struct ServerModel {
  std::string platformId;
  std::string model;
};
OSTREL_JSON_FIELDS(ServerModel, field("platformId", &ServerModel::platformId),
                   field("model", &ServerModel::model))

struct SupportedProduct {
  std::string family;
  int64_t serverCount = 0;
  std::vector<ServerModel> serverModels;
};
OSTREL_JSON_FIELDS(SupportedProduct, field("family", &SupportedProduct::family),
                   field("serverCount", &SupportedProduct::serverCount),
                   field("serverModels", &SupportedProduct::serverModels))

struct OSFamilyCount {
  int64_t linux_ = 0;
  int64_t windows = 0;
  int64_t azure = 0;
  int64_t vmware = 0;
  int64_t others = 0;
};
OSTREL_JSON_FIELDS(OSFamilyCount, field("linux", &OSFamilyCount::linux_),
                   field("windows", &OSFamilyCount::windows), field("azure", &OSFamilyCount::azure),
                   field("vmware", &OSFamilyCount::vmware), field("others", &OSFamilyCount::others))

struct SupportedOSInfo {
  int64_t id = 0;
  std::string osName;
  std::string osFamily;
};
OSTREL_JSON_FIELDS(SupportedOSInfo, field("id", &SupportedOSInfo::id),
                   field("osName", &SupportedOSInfo::osName),
                   field("osFamily", &SupportedOSInfo::osFamily))

struct ServerFiltersMember {
  std::string serverGeneration;
  std::string baseBundleTRESKId;
  std::vector<SupportedProduct> supportedProducts;
  OSFamilyCount osFamilyCount;
  std::vector<SupportedOSInfo> supportedOSInfo;
  std::optional<std::map<std::string, std::vector<int64_t>>> platformToOSMapping;
};
OSTREL_JSON_FIELDS(ServerFiltersMember,
                   field("serverGeneration", &ServerFiltersMember::serverGeneration),
                   field("baseBundleTRESKId", &ServerFiltersMember::baseBundleTRESKId),
                   field("supportedProducts", &ServerFiltersMember::supportedProducts),
                   field("osFamilyCount", &ServerFiltersMember::osFamilyCount),
                   field("supportedOSInfo", &ServerFiltersMember::supportedOSInfo),
                   field("platformToOSMapping", &ServerFiltersMember::platformToOSMapping))

struct ZoltraServerFiltersResponse {
  std::vector<ServerFiltersMember> members;
};
OSTREL_JSON_FIELDS(ZoltraServerFiltersResponse,
                   field("members", &ZoltraServerFiltersResponse::members))

struct ApplyFiltersRequestMember {
  std::string serverGeneration;
  std::string baseBundleTRESKId;
  std::string componentLocation;
  std::vector<std::string> selectedOs;
  std::vector<std::string> selectedModels;
};
OSTREL_JSON_FIELDS(ApplyFiltersRequestMember,
                   field("serverGeneration", &ApplyFiltersRequestMember::serverGeneration),
                   field("baseBundleTRESKId", &ApplyFiltersRequestMember::baseBundleTRESKId),
                   field("componentLocation", &ApplyFiltersRequestMember::componentLocation),
                   field("selectedOs", &ApplyFiltersRequestMember::selectedOs),
                   field("selectedModels", &ApplyFiltersRequestMember::selectedModels))

struct ZoltraApplyFiltersRequest {
  bool addComponentPackages = false;
  std::vector<ApplyFiltersRequestMember> members;
};
OSTREL_JSON_FIELDS(ZoltraApplyFiltersRequest,
                   field("addComponentPackages", &ZoltraApplyFiltersRequest::addComponentPackages),
                   field("members", &ZoltraApplyFiltersRequest::members))

struct ApplicableComponent {
  std::string type;
  std::string filename;
  std::string sHA256Sum;
  std::string version;
  std::string name;
};
OSTREL_JSON_FIELDS(ApplicableComponent, field("type", &ApplicableComponent::type),
                   field("filename", &ApplicableComponent::filename),
                   field("sHA256Sum", &ApplicableComponent::sHA256Sum),
                   field("version", &ApplicableComponent::version),
                   field("name", &ApplicableComponent::name))

struct ApplyFiltersResponseMember {
  std::string serverGeneration;
  std::string baseBundleTRESKId;
  std::string componentSource;
  std::optional<std::vector<std::string>> applicableComponentTypes;
  std::vector<ApplicableComponent> applicableComponents;
};
OSTREL_JSON_FIELDS(ApplyFiltersResponseMember,
                   field("serverGeneration", &ApplyFiltersResponseMember::serverGeneration),
                   field("baseBundleTRESKId", &ApplyFiltersResponseMember::baseBundleTRESKId),
                   field("componentSource", &ApplyFiltersResponseMember::componentSource),
                   field("applicableComponentTypes",
                         &ApplyFiltersResponseMember::applicableComponentTypes),
                   field("applicableComponents", &ApplyFiltersResponseMember::applicableComponents))

struct ZoltraApplyFiltersResponse {
  std::vector<ApplyFiltersResponseMember> members;
};
OSTREL_JSON_FIELDS(ZoltraApplyFiltersResponse,
                   field("members", &ZoltraApplyFiltersResponse::members))

struct ResolveDependenciesRequestMember {
  std::string serverGeneration;
  std::string baseBundleTRESKId;
  std::string componentLocation;
  std::vector<std::string> supportedOSInfo;
  std::vector<std::string> supportedModels;
};
OSTREL_JSON_FIELDS(ResolveDependenciesRequestMember,
                   field("serverGeneration", &ResolveDependenciesRequestMember::serverGeneration),
                   field("baseBundleTRESKId", &ResolveDependenciesRequestMember::baseBundleTRESKId),
                   field("componentLocation", &ResolveDependenciesRequestMember::componentLocation),
                   field("supportedOSInfo", &ResolveDependenciesRequestMember::supportedOSInfo),
                   field("supportedModels", &ResolveDependenciesRequestMember::supportedModels))

struct ZoltraResolveDependenciesRequest {
  std::vector<std::string> componentsSelected;
  std::vector<ResolveDependenciesRequestMember> members;
};
OSTREL_JSON_FIELDS(ZoltraResolveDependenciesRequest,
                   field("componentsSelected",
                         &ZoltraResolveDependenciesRequest::componentsSelected),
                   field("members", &ZoltraResolveDependenciesRequest::members))

struct DependencyFailureEntry {
  std::string name;
  std::string message;
};
OSTREL_JSON_FIELDS(DependencyFailureEntry, field("name", &DependencyFailureEntry::name),
                   field("message", &DependencyFailureEntry::message))

struct ResolveDependenciesResponseMember {
  std::string serverGeneration;
  std::string baseBundleTRESKId;
  std::optional<std::vector<std::string>> componentsSelected;
  std::vector<DependencyFailureEntry> dependencyFailures;
};
OSTREL_JSON_FIELDS(
    ResolveDependenciesResponseMember,
    field("serverGeneration", &ResolveDependenciesResponseMember::serverGeneration),
    field("baseBundleTRESKId", &ResolveDependenciesResponseMember::baseBundleTRESKId),
    field("componentsSelected", &ResolveDependenciesResponseMember::componentsSelected),
    field("dependencyFailures", &ResolveDependenciesResponseMember::dependencyFailures))

struct ZoltraResolveDependenciesResponse {
  std::vector<ResolveDependenciesResponseMember> members;
};
OSTREL_JSON_FIELDS(ZoltraResolveDependenciesResponse,
                   field("members", &ZoltraResolveDependenciesResponse::members))

}  // namespace fm::clients
