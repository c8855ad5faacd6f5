#include "lib/compliance/calculator/filters.hpp"

#include <array>
#include <fmt/format.h>

#include "common/text.hpp"
#include "lib/logger/logger.hpp"

namespace solver::compliance::calculator {

namespace {

using common::text::asciiLower;
using common::text::equalsIgnoreCase;
using Categories = models::QvxInternalComponentCategories;
using CategoryList = std::optional<std::vector<std::string>> Categories::*;

struct CategoryEntry {
  const char* name;
  CategoryList list;
};

const std::array<CategoryEntry, 14> kCategoryTable = {{
    {"lightsout", &Categories::LightsOut},
    {"networkingadapters", &Categories::NetworkingAdapters},
    {"storagedrives", &Categories::StorageDrives},
    {"storagecontrollers", &Categories::StorageControllers},
    {"storagefibrechannel", &Categories::StorageFibreChannel},
    {"system", &Categories::System},
    {"bios", &Categories::BIOS},
    {"systemmanagement", &Categories::SystemManagement},
    {"powermanagement", &Categories::PowerManagement},
    {"drivers", &Categories::Drivers},
    {"software", &Categories::Software},
    {"gpu", &Categories::GPU},
    {"dpu", &Categories::DPU},
    {"ubm", &Categories::UBM},
}};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool kindFilter(const ComplianceFilterOptions& options, const models::ComponentInfo& component,
                std::string_view kind,
                std::optional<bool> models::QvxInternalExcludeOptions::*excluded,
                std::optional<bool> models::QvxInternalComplianceInstallationOptions::*installed) {
  if (!contains(asciiLower(component.ComponentType), kind)) return false;
  if (options.ExcludeOptions != nullptr && (options.ExcludeOptions->*excluded).value_or(false))
    return true;
  if (options.InstallationOptions != nullptr) {
    const std::optional<bool>& flag = options.InstallationOptions->*installed;
    if (flag.has_value() && !*flag) return true;
  }
  return false;
}

}  // namespace

std::pair<bool, std::string>
ComplianceFilter::handle(const ComplianceFilterOptions& options,
                         const models::ComponentInfo& component) const {
  bool excluded = process(options, component);
  logger::Debug(fmt::format("{}:{}", filterName(), excluded ? "true" : "false"));
  if (excluded) return {true, filterName()};
  if (!next_) return {false, ""};
  return next_->handle(options, component);
}

bool matchRuleMatches(const std::string& rule, const std::string& matchResult) {
  std::string lowered = asciiLower(rule);
  const char* selected = nullptr;
  if (lowered == "installedversionequaltobaseline") selected = "EQ";
  if (lowered == "installedversiongreaterthanbaseline") selected = "GT";
  if (lowered == "installedversionlessthanbaseline") selected = "LT";
  if (selected == nullptr) {
    logger::Debug("matchRuleMatches: unknown match rule \u2014 skipping", "rule", rule);
    return false;
  }
  return equalsIgnoreCase(matchResult, selected);
}

bool CategoryFilter::process(const ComplianceFilterOptions& options,
                             const models::ComponentInfo& component) const {
  if (options.ExcludeComponents == nullptr || !options.ExcludeComponents->ComponentFilters)
    return false;
  for (const models::QvxInternalComponentFilters& entry :
       *options.ExcludeComponents->ComponentFilters) {
    if (!entry.ComponentCategories) continue;
    std::string type = entry.Type.value_or("");
    std::string rule = entry.MatchRule.value_or("");
    if (!type.empty() && !contains(asciiLower(component.ComponentType), asciiLower(type))) continue;
    const Categories& categories = *entry.ComponentCategories;
    if (categories.All) {
      for (const std::string& value : *categories.All) {
        if (!equalsIgnoreCase(value, "all")) continue;
        if (matchRuleMatches(rule, component.MatchResult)) {
          logger::Info("CategoryFilter: excluded by 'All'", "component", component.Filename,
                       "match_rule", rule);
          return true;
        }
        break;
      }
    }
    for (const CategoryEntry& category : kCategoryTable) {
      const std::optional<std::vector<std::string>>& list = categories.*(category.list);
      if (!list || list->empty() || !equalsIgnoreCase(category.name, component.Category)) continue;
      for (const std::string& value : *list) {
        bool hit = equalsIgnoreCase(value, "all") ||
                   equalsIgnoreCase(value, component.ComponentSubCategory);
        if (hit && matchRuleMatches(rule, component.MatchResult)) {
          logger::Info("CategoryFilter: excluded by category/subcategory", "component",
                       component.Filename, "category", std::string(category.name), "subcategory",
                       value);
          return true;
        }
      }
    }
  }
  return false;
}

bool DowngradeFilter::process(const ComplianceFilterOptions& options,
                              const models::ComponentInfo& component) const {
  if (equalsIgnoreCase(options.ComplianceType, "baselinediscovery") ||
      options.InstallationOptions == nullptr) {
    return false;
  }
  const std::optional<bool>& downgrade = options.InstallationOptions->Downgrade;
  return downgrade.has_value() && !*downgrade && component.MatchResult == "GT";
}

bool FirmwareFilter::process(const ComplianceFilterOptions& options,
                             const models::ComponentInfo& component) const {
  return kindFilter(options, component, "firmware", &models::QvxInternalExcludeOptions::Firmware,
                    &models::QvxInternalComplianceInstallationOptions::Firmware);
}

bool SoftwareFilter::process(const ComplianceFilterOptions& options,
                             const models::ComponentInfo& component) const {
  return kindFilter(options, component, "software", &models::QvxInternalExcludeOptions::Software,
                    &models::QvxInternalComplianceInstallationOptions::Software);
}

bool FilenameFilter::process(const ComplianceFilterOptions&,
                             const models::ComponentInfo& component) const {
  std::string name = asciiLower(component.Filename);
  for (const std::string& excluded : ExcludeFilenames) {
    if (excluded == name) return true;
  }
  return false;
}

std::pair<bool, std::string> checkCategoryFilter(const ComplianceFilterOptions& options,
                                                 const models::ComponentInfo& component) {
  return CategoryFilter().handle(options, component);
}

std::pair<bool, std::string> isExcludedByFilters(const ComplianceFilterOptions& options,
                                                 const models::ComponentInfo& component) {
  std::vector<std::string> names;
  if (options.ExcludeComponents != nullptr) {
    if (options.ExcludeComponents->ComponentTypes) {
      for (const std::string& type : *options.ExcludeComponents->ComponentTypes) {
        if (equalsIgnoreCase(type, component.ComponentType)) return {true, "ComponentTypeFilter"};
      }
    }
    if (options.ExcludeComponents->ComponentFilters) {
      for (const auto& filter : *options.ExcludeComponents->ComponentFilters) {
        if (!filter.FileNames) continue;
        for (const std::string& name : *filter.FileNames) names.push_back(asciiLower(name));
      }
    }
  }
  auto software = std::make_unique<SoftwareFilter>();
  software->SetNext(std::make_unique<FilenameFilter>(std::move(names)));
  auto firmware = std::make_unique<FirmwareFilter>();
  firmware->SetNext(std::move(software));
  DowngradeFilter head;
  head.SetNext(std::move(firmware));
  return head.handle(options, component);
}

}  // namespace solver::compliance::calculator
