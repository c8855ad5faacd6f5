// Field tables of the solver's answer records (solver_records.hpp); declared once so every end
// encodes and decodes them the same way. Unknown keys are ignored when reading.
#pragma once

#include "common/json.hpp"
#include "common/solver_records.hpp"

namespace common::zoltra {

// The step writer picks its keys by Command, so SequenceItem has a codec rather than a field table.
void WriteSequenceItem(common::json::Writer& writer, const SequenceItem& item);

}  // namespace common::zoltra

template <class T> struct common::json::Codec<common::zoltra::Sent<T>> {
  static common::Status read(const rapidjson::Value& value, common::zoltra::Sent<T>& out) {
    common::Status status = common::json::decodeValue(value, static_cast<T&>(out));
    if (status.ok()) out.sent = true;
    return status;
  }
  static void write(common::json::Writer& writer, const common::zoltra::Sent<T>& value) {
    writer.write(static_cast<const T&>(value));
  }
  static bool isEmpty(const common::zoltra::Sent<T>& value) {
    return common::json::detail::isEmpty(static_cast<const T&>(value));
  }
};

template <> struct common::json::Codec<common::zoltra::ExtendedInfoMessages> {
  static common::Status read(const rapidjson::Value& value,
                             common::zoltra::ExtendedInfoMessages& out);
  static void write(common::json::Writer& writer,
                    const common::zoltra::ExtendedInfoMessages& value) {
    writer.write(static_cast<const std::vector<common::zoltra::ExtendedInfoMessage>&>(value));
  }
  static bool isEmpty(const common::zoltra::ExtendedInfoMessages& value) { return value.empty(); }
};

template <> struct common::json::Codec<common::zoltra::SequenceItem> {
  static common::Status read(const rapidjson::Value& value, common::zoltra::SequenceItem& out);
  static void write(common::json::Writer& writer, const common::zoltra::SequenceItem& value) {
    common::zoltra::WriteSequenceItem(writer, value);
  }
};

namespace common::zoltra {

// Credentials are written in the clear in answers (the caller fetches components with them); the
// solver's log encoder masks them.
OSTREL_JSON_FIELDS(AuthenticationDetails,
                   field("CertificateIdentifier", &AuthenticationDetails::CertificateIdentifier),
                   field("Password", &AuthenticationDetails::Password),
                   field("ServerCertificateValidation",
                         &AuthenticationDetails::ServerCertificateValidation),
                   field("Token", &AuthenticationDetails::Token),
                   field("UserName", &AuthenticationDetails::UserName))

OSTREL_JSON_FIELDS(TargetVersion, field("Target", &TargetVersion::Target, omitEmpty),
                   field("Version", &TargetVersion::Version, omitEmpty))

OSTREL_JSON_FIELDS(ImpactedComponent, field("Filename", &ImpactedComponent::Filename, omitEmpty),
                   field("DocumentStatus", &ImpactedComponent::DocumentStatus, omitEmpty),
                   field("BundleId", &ImpactedComponent::BundleId, omitEmpty),
                   field("ComponentName", &ImpactedComponent::ComponentName, omitEmpty),
                   field("TargetVersionMap", &ImpactedComponent::TargetVersionMap, omitEmpty))

OSTREL_JSON_FIELDS(CustomerAdvisory, field("DocumentId", &CustomerAdvisory::DocumentId, omitEmpty),
                   field("DocumentType", &CustomerAdvisory::DocumentType, omitEmpty),
                   field("DocumentURL", &CustomerAdvisory::DocumentURL, omitEmpty),
                   field("Title", &CustomerAdvisory::Title, omitEmpty),
                   field("Severity", &CustomerAdvisory::Severity, omitEmpty),
                   field("SupportCenterSBSeverity", &CustomerAdvisory::SupportCenterSBSeverity,
                         omitEmpty),
                   field("Status", &CustomerAdvisory::Status, omitEmpty),
                   field("Summary", &CustomerAdvisory::Summary, omitEmpty),
                   field("LastUpdated", &CustomerAdvisory::LastUpdated, omitEmpty),
                   field("CreationDate", &CustomerAdvisory::CreationDate, omitEmpty),
                   field("Workaround", &CustomerAdvisory::Workaround, omitEmpty),
                   field("WorkaroundStatus", &CustomerAdvisory::WorkaroundStatus, omitEmpty),
                   field("WorkaroundReason", &CustomerAdvisory::WorkaroundReason, omitEmpty),
                   field("Url", &CustomerAdvisory::URL, omitEmpty),
                   field("AffectedOperatingSystems", &CustomerAdvisory::AffectedHostOS, omitEmpty),
                   field("ImpactedComponents", &CustomerAdvisory::ImpactedComponents, omitEmpty),
                   field("ProbablyAffectedComponents",
                         &CustomerAdvisory::ProbablyAffectedComponents, omitEmpty))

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

OSTREL_JSON_FIELDS(FirmwareImage, field("FileName", &FirmwareImage::FileName),
                   field("DirectDownload", &FirmwareImage::DirectDownload),
                   field("ImageType", &FirmwareImage::ImageType),
                   field("Size", &FirmwareImage::Size, omitEmpty))

OSTREL_JSON_FIELDS(ManifestDevice, field("DeviceName", &ManifestDevice::DeviceName),
                   field("Target", &ManifestDevice::Target),
                   field("Version", &ManifestDevice::Version),
                   field("FirmwareImages", &ManifestDevice::FirmwareImages))

OSTREL_JSON_FIELDS(ManifestDevices, field("Device", &ManifestDevices::Device))

OSTREL_JSON_FIELDS(ManifestRecord, field("BundleIndex", &ManifestRecord::BundleIndex),
                   field("ComponentLocation", &ManifestRecord::ComponentLocation),
                   field("DeviceClass", &ManifestRecord::DeviceClass),
                   field("Devices", &ManifestRecord::Devices), field("Name", &ManifestRecord::Name),
                   field("Constraints", &ManifestRecord::Constraints, omitEmpty))

OSTREL_JSON_FIELDS(InstallSet, field("Description", &InstallSet::Description),
                   field("IsRecovery", &InstallSet::IsRecovery), field("Name", &InstallSet::Name),
                   field("Sequence", &InstallSet::Sequence),
                   field("ComponentDownloadServer", &InstallSet::ComponentDownloadServer,
                         omitEmpty),
                   field("Manifest", &InstallSet::Manifest, omitEmpty))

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

template <class Storage> const auto& ostrelJsonFields(json::Tag<BasicVersionInfo<Storage>>) {
  using VersionInfo = BasicVersionInfo<Storage>;
  using ::common::json::field;
  [[maybe_unused]] constexpr ::common::json::OmitEmpty omitEmpty{};
  static const auto table = std::make_tuple(field("Target", &VersionInfo::Target),
                                            field("Version", &VersionInfo::Version));
  return table;
}

template <class Storage> const auto& ostrelJsonFields(json::Tag<BasicRecommendation<Storage>>) {
  using Recommendation = BasicRecommendation<Storage>;
  using ::common::json::field;
  [[maybe_unused]] constexpr ::common::json::OmitEmpty omitEmpty{};
  static const auto table = std::make_tuple(
      field("ComplianceLevel", &Recommendation::ComplianceLevel),
      field("DeviceContext", &Recommendation::DeviceContext),
      field("DeviceName", &Recommendation::DeviceName),
      field("RecommendedVersion", &Recommendation::RecommendedVersion),
      field("Target", &Recommendation::Target), field("Version", &Recommendation::Version));
  return table;
}

template <class Storage> const auto& ostrelJsonFields(json::Tag<BasicSequenceDetail<Storage>>) {
  using SequenceDetail = BasicSequenceDetail<Storage>;
  using ::common::json::field;
  [[maybe_unused]] constexpr ::common::json::OmitEmpty omitEmpty{};
  static const auto table = std::make_tuple(
      field("Category", &SequenceDetail::Category),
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
      field("Filename", &SequenceDetail::Filename), field("Fixes", &SequenceDetail::Fixes),
      field("InstalledVersion", &SequenceDetail::InstalledVersion, omitEmpty),
      field("IsInstallable", &SequenceDetail::IsInstallable),
      field("IsInstallableReason", &SequenceDetail::IsInstallableReason),
      field("IsSelected", &SequenceDetail::IsSelected),
      field("PackageVersion", &SequenceDetail::PackageVersion),
      field("RebootRequired", &SequenceDetail::RebootRequired),
      field("Recommendation", &SequenceDetail::Recommendation, omitEmpty),
      field("RequiresServerPowerOff", &SequenceDetail::RequiresServerPowerOff),
      field("SHA1Sum", &SequenceDetail::SHA1Sum), field("SHA256Sum", &SequenceDetail::SHA256Sum),
      field("SHA512Sum", &SequenceDetail::SHA512Sum, omitEmpty),
      field("SupportURL", &SequenceDetail::SupportURL));
  return table;
}

OSTREL_JSON_FIELDS(UnMatchedCategoryFilterTarget,
                   field("Target", &UnMatchedCategoryFilterTarget::Target),
                   field("DeviceName", &UnMatchedCategoryFilterTarget::DeviceName))

OSTREL_JSON_FIELDS(UnMatchedCategoryFilter,
                   field("IncludedTargets", &UnMatchedCategoryFilter::IncludedTargets),
                   field("ExcludedTargets", &UnMatchedCategoryFilter::ExcludedTargets))

template <class Storage> const auto& ostrelJsonFields(json::Tag<BasicResponse<Storage>>) {
  using Response = BasicResponse<Storage>;
  using ::common::json::field;
  [[maybe_unused]] constexpr ::common::json::OmitEmpty omitEmpty{};
  static const auto table = std::make_tuple(
      field("AffectedList", &Response::AffectedList),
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
      field("WinnowedOutComponents", &Response::WinnowedOutComponents),
      field("ErrorMsg", &Response::ErrorMsg, omitEmpty));
  return table;
}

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

}  // namespace common::zoltra

// The answers and the install set are read and written whole by both ends.
OSTREL_JSON_EXTERN(common::zoltra::Response)
OSTREL_JSON_EXTERN(common::zoltra::PreflightAPIResponse)
OSTREL_JSON_EXTERN(common::zoltra::ErrorResponse)
OSTREL_JSON_EXTERN(common::zoltra::InstallSet)
OSTREL_JSON_EXTERN(common::zoltra::AuthenticationDetails)
