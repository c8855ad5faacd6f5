// The solver's install-set answer and analysis answer, and the catalogue records they carry, as
// the solver writes them and its callers read them: one declaration, so the ends cannot drift
// apart. Members are declared in the order their keys are written; the field tables are in
// solver_records_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/solver_request_records.hpp"

namespace common::zoltra {

// The text and list types of one side's component details, and what keeps their memory as long as
// the answer holds them: the callers keep the standard ones and need nothing kept; the solver names
// its own.
struct StandardAnswerStorage : StandardStorage {
  struct Keeper {};
};

// A member that remembers whether the answer carried it. It reads and writes as T; `sent` is set
// only when a decode met the key with a non-null value, and no writer looks at it, so a reader
// that must tell an absent member from an empty one can while every writer's output stays the
// same.
template <class T> struct Sent : T {
  using T::T;
  Sent() = default;
  Sent(const T& value) : T(value) {}
  Sent(T&& value) : T(std::move(value)) {}
  bool sent = false;
};

// Credentials of the component download server; the solver's log encoder masks Password and Token.
struct AuthenticationDetails {
  std::string CertificateIdentifier;
  std::string Password;
  bool ServerCertificateValidation = false;
  std::string Token;
  std::string UserName;
};

struct TargetVersion {
  std::string Target;
  std::string Version;
};

struct ImpactedComponent {
  std::string Filename;
  std::string DocumentStatus;
  std::string BundleId;
  std::string ComponentName;
  std::vector<TargetVersion> TargetVersionMap;
};

struct CustomerAdvisory {
  std::string DocumentId;
  std::string DocumentType;
  std::string DocumentURL;
  std::string Title;
  std::string Severity;
  std::string SupportCenterSBSeverity;
  std::string Status;
  std::string Summary;
  std::string LastUpdated;
  std::string CreationDate;
  std::string Workaround;
  std::string WorkaroundStatus;
  std::string WorkaroundReason;
  std::string URL;
  std::vector<std::string> AffectedHostOS;
  std::vector<ImpactedComponent> ImpactedComponents;
  std::vector<ImpactedComponent> ProbablyAffectedComponents;
};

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
  std::optional<common::zoltra::InstallationDependency> InstallationDependency;
};

struct ExtendedInfoMessage {
  std::string MessageID;
  std::string Description;
  std::string MessageType;
  std::string Severity;
  std::string Resolution;
};

// Validation messages, read tolerantly (solver_records.cpp): a list that is not an array reads as
// empty, an element that is not an object is skipped and a member that is not a text reads as
// empty, so a caller still sees every message with text instead of the whole answer failing.
struct ExtendedInfoMessages : std::vector<ExtendedInfoMessage> {
  using std::vector<ExtendedInfoMessage>::vector;
  ExtendedInfoMessages() = default;
  ExtendedInfoMessages(const std::vector<ExtendedInfoMessage>& value)
      : std::vector<ExtendedInfoMessage>(value) {}
  ExtendedInfoMessages(std::vector<ExtendedInfoMessage>&& value)
      : std::vector<ExtendedInfoMessage>(std::move(value)) {}
};

struct ExtendedInfo {
  std::vector<DependencyFailure> DependencyFailures;
  ExtendedInfoMessages Messages;
};

// One step of an install set: a component or a task.
struct SequenceItem {
  std::string Command;
  int64_t ExecutionTimeoutMinutes = 0;
  int64_t EstimatedTimeoutsInMinutes = 0;  // for the overall time-out only; never written
  std::string Filename;
  std::string Name;
  Sent<std::vector<std::string>> UpdatableBy;
  int64_t WaitTimeSeconds = 0;
};

struct FirmwareImage {
  std::string FileName;
  bool DirectDownload = false;
  std::string ImageType;
  int64_t Size = 0;
};

struct ManifestDevice {
  std::string DeviceName;
  std::string Target;
  std::string Version;
  std::vector<FirmwareImage> FirmwareImages;
};

struct ManifestDevices {
  std::vector<ManifestDevice> Device;
};

// A catalogue entry an install set may carry along for its caller; the solver writes none.
struct ManifestRecord {
  int64_t BundleIndex = 0;
  std::string ComponentLocation;
  std::string DeviceClass;
  ManifestDevices Devices;
  std::string Name;
  std::vector<std::string> Constraints;
};

// One install set of the answer; the prerequisite install sets share its shape.
struct InstallSet {
  std::string Description;
  bool IsRecovery = false;
  std::string Name;
  Sent<std::vector<SequenceItem>> Sequence;
  std::string ComponentDownloadServer{};   // never written by the solver
  std::vector<ManifestRecord> Manifest{};  // never written by the solver
};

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
  std::vector<common::zoltra::CompSigInfo> CompSigInfo;
  std::string ComponentLocation;
};

template <class Storage> struct BasicVersionInfo {
  typename Storage::Text Target;
  typename Storage::Text Version;
};

template <class Storage> struct BasicRecommendation {
  typename Storage::Text ComplianceLevel;
  typename Storage::Text DeviceContext;
  typename Storage::Text DeviceName;
  typename Storage::Text RecommendedVersion;
  typename Storage::Text Target;
  typename Storage::Text Version;
};

// The detail of one step.
template <class Storage> struct BasicSequenceDetail {
  using Text = typename Storage::Text;
  template <class T> using List = typename Storage::template List<T>;

  Text Category;
  Text ComplianceLevel;
  Text ComponentCategory;
  Text ComponentLocation;
  Text ComponentName;
  int64_t ComponentSizeInKB = 0;
  Text ComponentType;  // for the builders only; never written
  List<Text> CompsigList;
  Text Configuration;
  Text Criticality;
  std::vector<CustomerAdvisory> CustomerAdvisories;
  List<Text> DependsOn;
  Text DeviceClass;
  Text DeviceDescription;
  Text DeviceName;
  Text Enhancements;
  Text ExecutionParameters;
  Text Filename;
  Text Fixes;
  List<BasicVersionInfo<Storage>> InstalledVersion;
  bool IsInstallable = false;
  Text IsInstallableReason;
  bool IsSelected = false;
  Text PackageVersion;
  bool RebootRequired = false;
  List<BasicRecommendation<Storage>> Recommendation;
  bool RequiresServerPowerOff = false;
  Text SHA1Sum;
  Text SHA256Sum;
  Text SHA512Sum;
  Text SupportURL;
};

using VersionInfo = BasicVersionInfo<StandardAnswerStorage>;
using Recommendation = BasicRecommendation<StandardAnswerStorage>;
using SequenceDetail = BasicSequenceDetail<StandardAnswerStorage>;

struct UnMatchedCategoryFilterTarget {
  std::string Target;
  std::string DeviceName;
};

struct UnMatchedCategoryFilter {
  std::vector<UnMatchedCategoryFilterTarget> IncludedTargets;
  std::vector<UnMatchedCategoryFilterTarget> ExcludedTargets;
};

// `Keeper` comes first, so the memory of the details' texts goes after them.
template <class Storage> struct BasicResponse {
  [[no_unique_address]] typename Storage::Keeper TextKeeper{};
  std::vector<DeniedListEntry> AffectedList;
  common::zoltra::AuthenticationDetails AuthenticationDetails;
  std::string AuthenticationMethod;
  common::zoltra::SkiplarkRequired SkiplarkRequired;
  std::string CompLocation;
  std::string ComponentDownloadServer;
  std::optional<common::zoltra::ComponentsSkippedFor> ComponentsSkippedFor;
  bool NoProxy = false;
  std::vector<DeniedListEntry> DeniedList;
  std::vector<DependencyFailure> DependencyFailures;
  common::zoltra::ExtendedInfo ExtendedInfo;
  Sent<common::zoltra::InstallSet> InstallSet;
  int64_t InstallSetSizeInMB = 0;
  int64_t OverallExecutionTimeoutMinutes = 0;
  bool PLDMComponentsSelectedForUpdate = false;
  std::vector<common::zoltra::InstallSet> Prerequisites;
  std::string RDADownloadServer;
  std::string RecommendedUpdateType;
  bool RetryFirmwareUpdate = false;
  int64_t ReturnCode = 0;
  std::vector<RuntimePrerequisite> RuntimeUpdatePrerequisites;
  std::string SchemaVersion;
  std::vector<BasicSequenceDetail<Storage>> SequenceDetails;
  bool ServerNeedsRebootForActivation = false;
  bool ServerNeedsRebootForInstall = false;
  bool SoftwareUpdateRequired = false;
  bool TypeDComponentsSelectedForUpdate = false;
  std::vector<UnMatchedCategoryFilter> UnMatchedCategoryFilters;
  std::vector<std::string> WinnowedOutComponents;
  std::string ErrorMsg;  // an engine error's text beside a non-zero ReturnCode; never written
};

using Response = BasicResponse<StandardAnswerStorage>;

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
  Sent<std::vector<std::string>> Downgrade;
  Sent<std::vector<std::string>> Upgrade;
  Sent<std::vector<std::string>> UpToDate;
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
  common::zoltra::RuntimeAgentUpdatable RuntimeAgent;
};

struct UpdateInfo {
  std::vector<DeniedListEntry> AffectedList;
  std::string TypeOfUpdate;
  std::string Criticality;
  common::zoltra::NumberofComponents NumberofComponents;
  ComponentsForType ComponentsSelectedFor;
  ComponentsForType ComponentsSkippedFor;
  std::vector<PreflightComponentInfo> ComponentsSelectedOutside;
  std::vector<DeniedListEntry> DeniedList;
  UpdatableByInfo UpdatableBy;
};

struct PrerequisitesRequiredForUpdate {
  common::zoltra::ExtendedInfo ExtendedInfo;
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
  common::zoltra::UpdateInfo UpdateInfo;
  common::zoltra::PrerequisitesRequiredForUpdate PrerequisitesRequiredForUpdate;
  common::zoltra::SkiplarkRequired SkiplarkRequired;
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

}  // namespace common::zoltra
