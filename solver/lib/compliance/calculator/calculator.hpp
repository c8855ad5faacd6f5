// One compliance calculator per candidate bundle: asks the install-set client what an update from
// the bundle would do, then sorts every recommended component into matched, deviating, excluded or
// affected, and scores the result.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "infrastructure/bundle/repository/bundle_info.hpp"
#include "lib/compliance/calculator/filters.hpp"
#include "lib/compliance/client/installset_client.hpp"
#include "lib/compliance/models/models.hpp"

namespace solver::compliance::calculator {

class ZOLTRAComplianceCalculator {
 public:
  ZOLTRAComplianceCalculator(models::ComplianceBundle bundle,
                             models::QvxInternalComplianceInput request,
                             client::InstallsetClient& client,
                             std::shared_ptr<bundle::BundleRepository> repository);

  common::Status Calculate();

  models::AffectedComponentList GetAffectedList() const;
  const models::ComplianceBundle& GetComplianceBundle() const { return bundle_; }
  std::vector<models::ComponentResult> GetDeviations() const;
  std::vector<models::ComponentResult> GetExcludedDeviations() const;
  std::string GetGracefulShutdownStatus() const;
  const models::InstallsetMetadata& GetInstallsetMetadata() const { return metadata_; }
  const models::ComplianceMatchData& GetMatchData() const { return matchData_; }
  const models::ComplianceMatchResult& GetResult() const { return result_; }
  const std::vector<response_builder::UnMatchedCategoryFilter>& GetUnMatchedCategories() const {
    return matchData_.UnmatchedCategoryFilters;
  }
  const std::vector<models::ComponentInfo>& GetApplicableComponents() const { return applicable_; }

  // The steps of Calculate after the install set arrived; public for tests.
  void processInstallset(response_builder::Response response);

 private:
  common::Result<bundle::PackagesInfoPtr> resolvePackageDetails();
  void extractAffectedList(const response_builder::Response& response);
  void ParseInstallset(response_builder::Response& response);
  void SetComponentCategories();
  void CategorizeComponents();
  void addTo(const models::ComponentInfo& component, bool excluded);

  models::ComplianceBundle bundle_;
  models::QvxInternalComplianceInput request_;
  client::InstallsetClient& client_;
  std::shared_ptr<bundle::BundleRepository> repository_;
  models::ComplianceMatchResult result_;
  models::ComplianceMatchData matchData_;
  std::vector<models::ComponentInfo> applicable_;
  std::vector<models::AffectedComponentInfo> affectedDeviations_;
  std::vector<models::AffectedComponentInfo> affectedExcluded_;
  std::map<std::string, models::AffectedComponentMetadata> affectedMetadata_;
  models::InstallsetMetadata metadata_;
};

models::ComponentResult componentInfoToResult(const models::ComponentInfo& component);

}  // namespace solver::compliance::calculator
