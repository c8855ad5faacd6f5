// The records of the compliance feature: the body and answer of the compliance route, the records
// the calculators and filters pass around, the score rule and the three fixed error bodies.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/solver_request_records.hpp"
#include "infrastructure/bundle/repository/bundle_info.hpp"
#include "lib/errors/error_bodies.hpp"
#include "lib/core/response_builder/response.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::compliance::models {

using common::json::RawJson;

// ---- request ----

struct QvxInternalHostOS {
  std::optional<std::string> OsName;
  std::optional<std::string> OsSysDescription;
  std::optional<int64_t> OsType;
  std::optional<std::string> OsVersion;
};

struct Bios {
  std::optional<std::string> Family;
};

struct QvxInternalKyr10ServerInventory {
  std::optional<std::vector<RawJson>> FWInventory;  // required: present and not null
  std::optional<std::vector<RawJson>> SWInventory;
};

struct QvxInternalComplianceServerInventory {
  QvxInternalHostOS HostOS;
  models::Bios Bios;
  std::string Model;
  std::string ProcessorVendor;
  std::optional<RawJson> Keld;
  QvxInternalKyr10ServerInventory ServerInventory;
  std::optional<std::string> MorvaDateTime;
};

// The options and the request around the inventory are shared with the hub.
using QvxInternalComplianceInstallationOptions = common::zoltra::ComplianceInstallationOptions;
using QvxInternalExcludeOptions = common::zoltra::ComplianceExcludeOptions;
using QvxInternalComponentCategories = common::zoltra::ComplianceComponentCategories;
using QvxInternalCategoryFiltersToTargetsMapping =
    common::zoltra::ComplianceCategoryFiltersToTargetsMapping;
using QvxInternalComponentFilters = common::zoltra::ComplianceComponentFilters;
using QvxInternalExcludeComponents = common::zoltra::ComplianceExcludeComponents;
using APIComplianceOptions = common::zoltra::ComplianceOptions;
using QvxInternalComplianceInput =
    common::zoltra::BasicComplianceInput<QvxInternalComplianceServerInventory>;
using ZoltraComplianceRequest = common::zoltra::BasicComplianceRequest<QvxInternalComplianceInput>;

// "Missing required fields: ..." paths of the required members this body lacks, in member order.
std::vector<std::string> MissingRequiredFields(const ZoltraComplianceRequest& request);

// ---- answer ----

struct ImpactedComponent {
  std::optional<std::string> Filename, DocumentStatus, BundleId, ComponentName, Version;
};

struct CustomerAdvisories {
  std::optional<std::string> DocumentId, DocumentType, DocumentURL, Title, Severity,
      SupportCenterSBSeverity, Status, Summary, LastUpdated, CreationDate, Workaround,
      WorkaroundStatus, WorkaroundReason, Url;
  std::optional<std::vector<ImpactedComponent>> ImpactedComponents;
  std::optional<std::vector<ImpactedComponent>> ProbablyAffectedComponents;
};

struct QvxInternalComplianceDeviationInfo {
  int64_t BundleType = 0;
  std::string Category;
  std::string ComponentCategory;
  std::vector<models::CustomerAdvisories> CustomerAdvisories;  // left out when empty
  std::string Description;
  std::string DeviceClass;
  std::string Enhancements;
  std::string FileName;
  std::string Fixes;
  std::string InstalledVersion;
  std::string Location;
  bool RebootRequired = false;
  std::string RecommendedVersion;
  std::string Size;
  std::vector<std::string> TargetGUIDs;  // left out when empty
  std::string UpdateRequirement;
};

struct QvxInternalComplianceAffectedDeviationInfo : QvxInternalComplianceDeviationInfo {
  std::string Reason;
};

struct ComplianceAffectedListItem {
  std::vector<QvxInternalComplianceAffectedDeviationInfo> Deviations;
  std::vector<QvxInternalComplianceAffectedDeviationInfo> ExcludedDeviations;
};

struct CompliancePrerequisitesRequiredForUpdate {
  response_builder::ExtendedInfo ExtendedInfo;
};

struct QvxInternalComplianceInfowithDeviations {
  ComplianceAffectedListItem AffectedList;
  std::string BaseBundleId;
  std::string BaseBundleTRESKId;
  std::string BundleType;
  ComplianceAffectedListItem DeniedList;
  std::vector<QvxInternalComplianceDeviationInfo> Deviations;
  std::vector<QvxInternalComplianceDeviationInfo> ExcludedDeviations;
  std::string GracefulShutdown;
  std::string HotfixBundleId;
  std::string HotfixTRESKId;
  CompliancePrerequisitesRequiredForUpdate PrerequisitesRequiredForUpdate;
  int64_t InstallSetSizeInMB = 0;
  std::vector<std::string> OSSupplements;
  std::string RecommendedUpdateType;
  int64_t Score = 0;
  bool ServerNeedsRebootForActivation = false;
  bool ServerNeedsRebootForInstall = false;
  std::optional<std::vector<response_builder::UnMatchedCategoryFilter>>
      UnMatchedCategoryFilters;  // null when none
};

std::string EncodeAnswer(const QvxInternalComplianceInfowithDeviations& answer);
std::string EncodeComplianceInput(const QvxInternalComplianceInput& input);
common::Result<ZoltraComplianceRequest>
DecodeComplianceRequest(std::string_view body, const common::json::DecodeOptions& options);

// ---- inside the service ----

struct ComplianceBundle {
  bundle::BundleInfo BaseBundle;
  bundle::BundleInfo Supplement;  // TRESKId "" when there is none
  std::chrono::system_clock::time_point AnnouncementDate{};
};

struct ComponentInfo {
  std::string Filename, DeviceClass, DeviceName, DeviceDescription, ComponentCategory, Category;
  std::string ComponentSubCategory = "default";
  std::string ComponentType, InstalledVersion, RecommendedVersion, TargetGUID, MatchResult;
  int64_t BundleType = 0;
  std::vector<payload::CustomerAdvisory> CustomerAdvisories;
  bool RebootRequired = false;
  std::string Size, UpdateRequirement, Fixes, Enhancements, Location;
};

struct ComponentResult {
  std::string FileName, Description, Category, ComponentCategory, ComponentType, InstalledVersion,
      RecommendedVersion;
  int64_t BundleType = 0;
  std::vector<payload::CustomerAdvisory> CustomerAdvisories;
  std::string DeviceClass;
  std::vector<std::string> TargetGUIDs;
  std::string Size;
  bool RebootRequired = false;
  std::string UpdateRequirement, Fixes, Enhancements, Location;
};

struct AffectedComponentResult {
  ComponentResult Result;
  std::string Reason;
};

struct AffectedComponentList {
  std::vector<AffectedComponentResult> Deviations;
  std::vector<AffectedComponentResult> ExcludedDeviations;
};

struct AffectedComponentInfo {
  ComponentInfo Component;
  std::string Reason;
  std::vector<payload::CustomerAdvisory> CustomerAdvisories;
};

struct AffectedComponentMetadata {
  std::string Reason;
  std::vector<payload::CustomerAdvisory> CustomerAdvisories;
};

struct ComplianceMatchResult {
  int64_t NoOfMatched = 0, NoOfDeviation = 0, NoOfExcluded = 0, NoOfUnmatched = 0;
  double Score = 0;
  // m / (m + d) * 100, halves away from zero; unchanged when nothing matched.
  void CalculateScore();
};

struct ComplianceMatchData {
  std::vector<ComponentInfo> Matched, Deviations, Excluded;
  std::vector<response_builder::UnMatchedCategoryFilter> UnmatchedCategoryFilters;
  int64_t NoMatch = 0;
};

struct InstallsetMetadata {
  response_builder::ExtendedInfo ExtendedInfo;
  response_builder::InstallSet Installset;
  int64_t InstallSetSizeInMB = 0;
  std::string RecommendedUpdateType;
  bool ServerNeedsRebootForActivation = false;
  bool ServerNeedsRebootForInstall = false;
  std::vector<response_builder::RuntimePrerequisite> RuntimeUpdatePrerequisites;
};

ComplianceBundle NewComplianceBundle(bundle::BundleInfo base, bundle::BundleInfo supplement);
// RFC 3339 with optional fraction and a zone; the zero instant for anything else.
std::chrono::system_clock::time_point parseAnnouncementDate(std::string_view text);

// ---- error bodies ----

using cbl::models::QvxInternalErrorResponse;
const QvxInternalErrorResponse& EmptyBundleListErrorResponse();
const QvxInternalErrorResponse& InternalServiceDownErrorResponse();
const QvxInternalErrorResponse& UnsupportedPlatformErrorResponse();

}  // namespace solver::compliance::models
