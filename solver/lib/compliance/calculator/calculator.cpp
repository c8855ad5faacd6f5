#include "lib/compliance/calculator/calculator.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "common/text.hpp"
#include "infrastructure/bundle/repository/combine.hpp"
#include "lib/constants/messages.hpp"
#include "lib/cumulative_ca/ca_filter.hpp"
#include "lib/logger/logger.hpp"

namespace solver::compliance::calculator {

namespace {

using common::text::asciiLower;
using common::text::equalsIgnoreCase;
using models::ComponentInfo;

constexpr std::string_view kSoftwareDeviceClass = "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b";
constexpr std::string_view kLightsOutDeviceClass = "2f317b9d-c9e3-4d76-bff6-b9d0d085a952";

std::string matchResultFor(std::string_view level) {
  std::string lowered = asciiLower(level);
  if (lowered == "updaterequired") return "LT";
  if (lowered == "alreadyuptodate") return "EQ";
  if (lowered == "abovebaseline") return "GT";
  return "";
}

std::string getLightsoutSubcategory(const std::string& deviceName) {
  static const RE2 pattern(R"((?i)morva\s*(\d+))");
  if (deviceName.empty()) return "";
  std::string digits;
  if (RE2::PartialMatch(deviceName, pattern, &digits)) return "morva" + digits;
  return "";
}

std::string getSubCatcategory(const ComponentInfo& component) {
  if (component.Category == "default" || !equalsIgnoreCase(component.Category, "lightsout"))
    return "default";
  return getLightsoutSubcategory(component.DeviceName);
}

}  // namespace

models::ComponentResult componentInfoToResult(const ComponentInfo& component) {
  models::ComponentResult out;
  out.FileName = component.Filename;
  out.Description = component.DeviceName;
  out.Category = component.Category;
  out.ComponentCategory = component.ComponentCategory;
  out.ComponentType = component.ComponentType;
  out.InstalledVersion = component.InstalledVersion;
  out.RecommendedVersion = component.RecommendedVersion;
  out.BundleType = component.BundleType;
  out.CustomerAdvisories = component.CustomerAdvisories;
  out.DeviceClass = component.DeviceClass;
  if (!component.TargetGUID.empty()) out.TargetGUIDs = {component.TargetGUID};
  out.Size = component.Size;
  out.RebootRequired = component.RebootRequired;
  out.UpdateRequirement = component.UpdateRequirement;
  out.Fixes = component.Fixes;
  out.Enhancements = component.Enhancements;
  out.Location = component.Location;
  return out;
}

ZOLTRAComplianceCalculator::ZOLTRAComplianceCalculator(
    models::ComplianceBundle bundle, models::QvxInternalComplianceInput request,
    client::InstallsetClient& client, std::shared_ptr<bundle::BundleRepository> repository)
    : bundle_(std::move(bundle)), request_(std::move(request)), client_(client),
      repository_(std::move(repository)) {}

common::Result<bundle::PackagesInfoPtr> ZOLTRAComplianceCalculator::resolvePackageDetails() {
  if (!repository_) return bundle::PackagesInfoPtr();
  const bundle::BundleInfo& base = bundle_.BaseBundle;
  logger::Info("Fetching package details from repository", "bundleId", base.BundleId, "treskId",
               base.TRESKId);
  auto details = repository_->GetPackageDetails(base, {}, "");
  if (!details.ok()) {
    return common::Error::wrap(
        fmt::format("failed to fetch package details for bundle (TreskId={}, BundleId={})",
                    base.TRESKId, base.BundleId),
        std::move(details).error());
  }
  const bundle::BundleInfo& supplement = bundle_.Supplement;
  if (supplement.TRESKId.empty()) return details;
  logger::Info("Fetching supplement package details from repository", "supplementId",
               supplement.BundleId, "treskId", supplement.TRESKId);
  auto supplementDetails = repository_->GetPackageDetails(supplement, {}, "");
  if (!supplementDetails.ok()) {
    return common::Error::wrap(
        fmt::format("failed to fetch package details for supplement (TreskId={}, BundleId={})",
                    supplement.TRESKId, supplement.BundleId),
        std::move(supplementDetails).error());
  }
  return bundle::CombinePackageDetails(*details, *supplementDetails);
}

common::Status ZOLTRAComplianceCalculator::Calculate() {
  logger::Info("Checking with bundle", "bundleId", bundle_.BaseBundle.BundleId, "treskId",
               bundle_.BaseBundle.TRESKId);
  auto details = resolvePackageDetails();
  if (!details.ok()) {
    logger::Error("Failed to resolve package details", "error", details.error().text());
    return std::move(details).error();
  }
  if (!*details) {
    logger::Error("packagesInfo is required but was not provided");
    return common::Error("packagesInfo is required but was not provided");
  }
  logger::Info("Requesting installset from ZOLTRA");
  auto response = client_.GetInstallset(request_, *details, bundle_.BaseBundle);
  if (!response.ok()) {
    logger::Error("Failed to get installset from ZOLTRA", "error", response.error().text());
    return common::Error::wrap("GetInstallset failed", std::move(response).error());
  }
  logger::Info("Successfully retrieved installset from ZOLTRA");
  processInstallset(std::move(response).value());
  return common::okStatus();
}

void ZOLTRAComplianceCalculator::processInstallset(response_builder::Response response) {
  extractAffectedList(response);
  if (!response.UnMatchedCategoryFilters.empty()) {
    matchData_.UnmatchedCategoryFilters = response.UnMatchedCategoryFilters;
    logger::Info("Extracted unmatched category filters from installset", "count",
                 static_cast<int64_t>(response.UnMatchedCategoryFilters.size()));
  }
  ParseInstallset(response);
  SetComponentCategories();
  CategorizeComponents();
  result_.NoOfMatched = static_cast<int64_t>(matchData_.Matched.size());
  result_.NoOfDeviation = static_cast<int64_t>(matchData_.Deviations.size());
  result_.NoOfExcluded = static_cast<int64_t>(matchData_.Excluded.size());
  result_.NoOfUnmatched = matchData_.NoMatch;
  result_.CalculateScore();
}

void ZOLTRAComplianceCalculator::extractAffectedList(const response_builder::Response& response) {
  if (!response.AffectedList.empty()) {
    logger::Info("Found components in AffectedList", "count",
                 static_cast<int64_t>(response.AffectedList.size()));
  }
  for (const auto& entry : response.AffectedList) {
    if (entry.Filename.empty()) continue;
    affectedMetadata_[entry.Filename] = {entry.Reason.empty() ? "NA" : entry.Reason,
                                         entry.CustomerAdvisories};
  }
  logger::Info("Affected component metadata populated", "count",
               static_cast<int64_t>(affectedMetadata_.size()));
}

void ZOLTRAComplianceCalculator::ParseInstallset(response_builder::Response& response) {
  logger::Info("Parsing installset from ZOLTRA for compliance calculation");
  logger::Info("Found components in installset", "count",
               static_cast<int64_t>(response.SequenceDetails.size()));
  metadata_.ExtendedInfo = response.ExtendedInfo;
  metadata_.Installset = response.InstallSet;
  metadata_.InstallSetSizeInMB = response.InstallSetSizeInMB;
  metadata_.RecommendedUpdateType = response.RecommendedUpdateType;
  metadata_.ServerNeedsRebootForActivation = response.ServerNeedsRebootForActivation;
  metadata_.ServerNeedsRebootForInstall = response.ServerNeedsRebootForInstall;
  metadata_.RuntimeUpdatePrerequisites = response.RuntimeUpdatePrerequisites;

  const bool cumulative = request_.IncludeCumulativeCA.value_or(false);
  if (cumulative && equalsIgnoreCase(response.RecommendedUpdateType, "Offline")) {
    bool cleared = false;
    for (auto& detail : response.SequenceDetails) {
      if (detail.ComponentType != "D") continue;
      detail.CustomerAdvisories.clear();
      cleared = true;
    }
    if (cleared) {
      if (const auto* message =
              constants::FindErrorMessage("CAN_NOT_CALCULATE_CA_INFO_FOR_TYPE_D_OFFLINE_MODE")) {
        metadata_.ExtendedInfo.Messages.push_back({message->MessageId, message->Description,
                                                   "Warning", message->Severity,
                                                   message->Resolution});
      }
      logger::Info(
          "Offline mode with IncludeCumulativeCA detected for Type D components - skipping CA processing for Type D");
    }
  }

  for (const auto& detail : response.SequenceDetails) {
    std::string type =
        asciiLower(detail.DeviceClass) == kSoftwareDeviceClass ? "Software" : "Firmware";
    std::string size =
        detail.ComponentSizeInKB != 0 ? std::to_string(detail.ComponentSizeInKB) : "";
    std::string category =
        !detail.Category.empty()
            ? std::string(detail.Category)
            : payload::NormalizeComponentCategory(detail.ComponentCategory, detail.DeviceClass);
    for (const auto& recommendation : detail.Recommendation) {
      ComponentInfo component;
      component.Filename = detail.ComponentName;
      component.DeviceClass = detail.DeviceClass;
      component.DeviceName = detail.DeviceName;
      component.DeviceDescription = recommendation.DeviceName;
      component.Category = category;
      component.ComponentCategory = detail.ComponentCategory;
      component.ComponentType = type;
      component.InstalledVersion = recommendation.Version;
      component.RecommendedVersion = recommendation.RecommendedVersion;
      component.TargetGUID = recommendation.Target;
      component.MatchResult = matchResultFor(recommendation.ComplianceLevel);
      component.CustomerAdvisories = detail.CustomerAdvisories;
      if (cumulative && !detail.CustomerAdvisories.empty()) {
        cumulative_ca::CAFilterProcessor filter;
        filter.baselineVersion = recommendation.Version;
        filter.targetVersion = recommendation.RecommendedVersion;
        filter.targetGUID = recommendation.Target;
        filter.deviceClass = detail.DeviceClass;
        filter.fileName = detail.ComponentName;
        size_t dot = detail.ComponentName.rfind('.');
        filter.componentExtension =
            dot == std::string::npos ? "" : detail.ComponentName.substr(dot + 1);
        component.CustomerAdvisories = filter.FilterCustomerAdvisories(detail.CustomerAdvisories);
      }
      component.RebootRequired = detail.RebootRequired;
      component.Size = size;
      component.UpdateRequirement = detail.Criticality;
      component.Fixes = detail.Fixes;
      component.Enhancements = detail.Enhancements;
      component.Location = recommendation.DeviceContext;
      applicable_.push_back(std::move(component));
    }
  }
  logger::Info("Parsing installset completed", "applicable_components_count",
               static_cast<int64_t>(applicable_.size()));
}

void ZOLTRAComplianceCalculator::SetComponentCategories() {
  if (applicable_.empty()) {
    logger::Info("No applicable components to categorize");
    return;
  }
  logger::Info("Setting component categories based on device_class");
  for (ComponentInfo& component : applicable_) {
    if (component.Category.empty()) {
      component.Category =
          asciiLower(component.DeviceClass) == kLightsOutDeviceClass ? "LightsOut" : "default";
    }
    component.ComponentSubCategory = getSubCatcategory(component);
    logger::Debug(fmt::format("Component: {} set as FilterCategory: {} SubCategory: {}",
                              component.Filename, component.Category,
                              component.ComponentSubCategory));
  }
}

void ZOLTRAComplianceCalculator::addTo(const ComponentInfo& component, bool excluded) {
  auto found = affectedMetadata_.find(component.Filename);
  if (found != affectedMetadata_.end()) {
    (excluded ? affectedExcluded_ : affectedDeviations_)
        .push_back({component, found->second.Reason, component.CustomerAdvisories});
    return;
  }
  (excluded ? matchData_.Excluded : matchData_.Deviations).push_back(component);
}

void ZOLTRAComplianceCalculator::CategorizeComponents() {
  matchData_.NoMatch = static_cast<int64_t>(applicable_.size());
  logger::Info("Categorizing components", "count", static_cast<int64_t>(applicable_.size()));
  ComplianceFilterOptions options;
  if (request_.ComplianceOptions) {
    const auto& compliance = *request_.ComplianceOptions;
    if (compliance.ExcludeOptions) options.ExcludeOptions = &*compliance.ExcludeOptions;
    if (compliance.ExcludeComponents) options.ExcludeComponents = &*compliance.ExcludeComponents;
    if (compliance.InstallationOptions)
      options.InstallationOptions = &*compliance.InstallationOptions;
  }
  options.ComplianceType = request_.ComplianceType.value_or("");
  for (const ComponentInfo& component : applicable_) {
    if (auto [excluded, name] = checkCategoryFilter(options, component); excluded) {
      logger::Info(
          fmt::format("Component '{}' excluded by category filter: {}", component.Filename, name));
      addTo(component, true);
    } else if (component.MatchResult == "EQ") {
      matchData_.Matched.push_back(component);
    } else if (auto [byFilter, filterName] = isExcludedByFilters(options, component); byFilter) {
      logger::Info(fmt::format("Component '{}' excluded by exclusion filter: {}",
                               component.Filename, filterName));
      addTo(component, true);
    } else {
      addTo(component, false);
    }
    --matchData_.NoMatch;
  }
  logger::Info("Total categorization results", "matched",
               static_cast<int64_t>(matchData_.Matched.size()), "deviations",
               static_cast<int64_t>(matchData_.Deviations.size()), "excluded",
               static_cast<int64_t>(matchData_.Excluded.size()));
}

std::vector<models::ComponentResult> ZOLTRAComplianceCalculator::GetDeviations() const {
  std::vector<models::ComponentResult> out;
  for (const ComponentInfo& component : matchData_.Deviations)
    out.push_back(componentInfoToResult(component));
  return out;
}

std::vector<models::ComponentResult> ZOLTRAComplianceCalculator::GetExcludedDeviations() const {
  std::vector<models::ComponentResult> out;
  for (const ComponentInfo& component : matchData_.Excluded)
    out.push_back(componentInfoToResult(component));
  return out;
}

models::AffectedComponentList ZOLTRAComplianceCalculator::GetAffectedList() const {
  auto convert = [](const models::AffectedComponentInfo& info) {
    models::AffectedComponentResult out{componentInfoToResult(info.Component), info.Reason};
    out.Result.CustomerAdvisories = info.CustomerAdvisories;
    return out;
  };
  models::AffectedComponentList out;
  for (const auto& info : affectedDeviations_) out.Deviations.push_back(convert(info));
  for (const auto& info : affectedExcluded_) out.ExcludedDeviations.push_back(convert(info));
  return out;
}

std::string ZOLTRAComplianceCalculator::GetGracefulShutdownStatus() const {
  bool activateNow =
      request_.ComplianceOptions && request_.ComplianceOptions->InstallationOptions &&
      request_.ComplianceOptions->InstallationOptions->ActivateInstalledImmediately.value_or(false);
  if (!activateNow) return metadata_.ServerNeedsRebootForActivation ? "Yes" : "NotApplicable";
  auto updatableBy = [](const response_builder::SequenceItem& step, std::string_view who) {
    for (const std::string& entry : step.UpdatableBy) {
      if (equalsIgnoreCase(entry, who)) return true;
    }
    return false;
  };
  bool runtime = false;
  bool bmcReset = false;
  for (const auto& step : metadata_.Installset.Sequence) {
    runtime = runtime || updatableBy(step, "RuntimeAgent");
    bmcReset =
        bmcReset || (equalsIgnoreCase(step.Command, "ResetServer") && updatableBy(step, "Bmc"));
  }
  const auto& host = request_.Inventory.HostOS;
  bool hostGiven = host.OsName || host.OsSysDescription || host.OsType || host.OsVersion;
  bool prerequisites = !metadata_.RuntimeUpdatePrerequisites.empty();
  return bmcReset && hostGiven && (!runtime || !prerequisites) ? "No" : "Yes";
}

}  // namespace solver::compliance::calculator
