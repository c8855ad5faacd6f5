// Which products of one manifest apply to the server, turned into installables.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/constants/constants.hpp"
#include "lib/engine/engine.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::calculate_installset {

class ZOLTRAApplicableSet {
 public:
  explicit ZOLTRAApplicableSet(std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions);
  ZOLTRAApplicableSet(const payload::CommonPayloadInterface& request,
                      std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions);

  // Judges every entry in order and appends the accepted installables to `installables`; 2 when there
  // are no entries.
  constants::ZoltraReturnCode CreateApplicableSet(const std::vector<payload::ManifestEntry>& entries,
                                                  std::vector<payload::Installable>& installables,
                                                  const std::string& manifestType);

  void SetComponentList(payload::ComponentList list) { ComponentList = std::move(list); }
  void ClearComponentList() { ComponentList.clear(); }

  std::vector<payload::Installable> ZoltraInstallable;
  payload::ZoltraOptions ZoltraOptions;
  std::shared_ptr<engine::ZOLTRAEngineOptions> EngineOptions;
  payload::Inventory Inventory;
  std::shared_ptr<const payload::PackagesInfo> PackagesInfo;
  std::vector<std::string> componentList;
  std::vector<std::string> WinnowedOutComponentList;
  payload::ComponentList ComponentList;
};

}  // namespace solver::calculate_installset
