// The two filter chains that exclude components from a compliance check: the category chain, asked
// for every component, and the exclusion chain (component type, downgrade, firmware, software,
// file name), asked for components that are not up to date. The first filter that excludes names
// itself.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/compliance/models/models.hpp"

namespace solver::compliance::calculator {

struct ComplianceFilterOptions {
  const models::QvxInternalExcludeOptions* ExcludeOptions = nullptr;
  const models::QvxInternalExcludeComponents* ExcludeComponents = nullptr;
  const models::QvxInternalComplianceInstallationOptions* InstallationOptions = nullptr;
  std::string ComplianceType;
};

class ComplianceFilter {
 public:
  virtual ~ComplianceFilter() = default;
  bool Process(const ComplianceFilterOptions& options,
               const models::ComponentInfo& component) const {
    return handle(options, component).first;
  }
  void SetNext(std::unique_ptr<ComplianceFilter> next) { next_ = std::move(next); }
  std::pair<bool, std::string> handle(const ComplianceFilterOptions& options,
                                      const models::ComponentInfo& component) const;
  virtual bool process(const ComplianceFilterOptions& options,
                       const models::ComponentInfo& component) const = 0;
  virtual std::string filterName() const = 0;

 private:
  std::unique_ptr<ComplianceFilter> next_;
};

class CategoryFilter final : public ComplianceFilter {
 public:
  bool process(const ComplianceFilterOptions& options,
               const models::ComponentInfo& component) const override;
  std::string filterName() const override { return "CategoryFilter"; }
};

class DowngradeFilter final : public ComplianceFilter {
 public:
  bool process(const ComplianceFilterOptions& options,
               const models::ComponentInfo& component) const override;
  std::string filterName() const override { return "DowngradeFilter"; }
};

class FirmwareFilter final : public ComplianceFilter {
 public:
  bool process(const ComplianceFilterOptions& options,
               const models::ComponentInfo& component) const override;
  std::string filterName() const override { return "FirmwareFilter"; }
};

class SoftwareFilter final : public ComplianceFilter {
 public:
  bool process(const ComplianceFilterOptions& options,
               const models::ComponentInfo& component) const override;
  std::string filterName() const override { return "SoftwareFilter"; }
};

class FilenameFilter final : public ComplianceFilter {
 public:
  explicit FilenameFilter(std::vector<std::string> names) : ExcludeFilenames(std::move(names)) {}
  bool process(const ComplianceFilterOptions& options,
               const models::ComponentInfo& component) const override;
  std::string filterName() const override { return "FilenameFilter"; }
  std::vector<std::string> ExcludeFilenames;  // lower-cased
};

bool matchRuleMatches(const std::string& rule, const std::string& matchResult);
std::pair<bool, std::string> checkCategoryFilter(const ComplianceFilterOptions& options,
                                                 const models::ComponentInfo& component);
std::pair<bool, std::string> isExcludedByFilters(const ComplianceFilterOptions& options,
                                                 const models::ComponentInfo& component);

}  // namespace solver::compliance::calculator
