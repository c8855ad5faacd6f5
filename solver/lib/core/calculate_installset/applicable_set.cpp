#include "lib/core/calculate_installset/applicable_set.hpp"

#include "lib/errors/zoltra_errors.hpp"
#include "lib/logger/logger.hpp"

namespace solver::calculate_installset {

ZOLTRAApplicableSet::ZOLTRAApplicableSet(std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions)
    : EngineOptions(std::move(engineOptions)), PackagesInfo(std::make_shared<payload::PackagesInfo>()) {}

ZOLTRAApplicableSet::ZOLTRAApplicableSet(const payload::CommonPayloadInterface& request,
                                         std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions)
    : ZoltraOptions(request.GetZoltraOptions()),
      EngineOptions(std::move(engineOptions)),
      Inventory(request.GetInventory()),
      PackagesInfo(request.SharedPackagesInfo()) {
  if (!PackagesInfo) PackagesInfo = std::make_shared<payload::PackagesInfo>();
}

constants::ZoltraReturnCode ZOLTRAApplicableSet::CreateApplicableSet(const std::vector<payload::ManifestEntry>& entries,
                                                                     std::vector<payload::Installable>& installables,
                                                                     const std::string& manifestType) {
  (void)installables;
  (void)manifestType;
  logger::Info("Creating a list of applicable components");
  logger::Debug("Total product count in swpkg", "count", entries.size());
  if (entries.empty()) {
    errors::ZOLTRAErrors failure;
    const std::string message =
        failure.Error(std::string("SWPKG doesn't have any manifest components"),
                      constants::ZoltraReturnCode::InvalidSoftwarePackageData,
                      std::string("Invalid manifest. no products found"), int64_t{3},
                      std::string("CreateApplicableSet"), std::string("Empty product list"));
    logger::Error("Error creating applicable set", "message", message);
    return constants::ZoltraReturnCode::InvalidSoftwarePackageData;
  }
  // Judging the products against the server comes with the product rules; until then no product is
  // accepted here and the manifest contributes only what the caller already holds.
  return constants::ZoltraReturnCode::Success;
}

}  // namespace solver::calculate_installset
