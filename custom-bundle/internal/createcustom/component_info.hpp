// The record of one selected component, as selection fills it and the later steps read it.
#pragma once

#include <string>
#include <vector>

namespace pendrall::createcustom {

// One selected component, with its selected files in selection order.
struct ComponentInfo {
  std::string ID{};
  std::string VersionID{};
  std::string Category{};
  std::string Description{};
  std::string Version{};
  std::string UpgradeRequirement{};
  std::vector<std::string> Filenames{};
  std::vector<std::string> OSNames{};
  std::vector<std::string> SupportedProducts{};
};

}  // namespace pendrall::createcustom
