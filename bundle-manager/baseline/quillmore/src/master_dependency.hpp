// The master dependency catalogue: per catalogue component, the prerequisites that must be met
// before a package of that kind may be installed.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"

namespace quillmore {

struct MasterDependencyPrerequisite {
  std::string Type;
  std::string Description;
  std::string Version;
  std::string OSName;
  std::string OSVersion;
  std::string CompareType;
  std::string Condition;
  std::string ProductType;
  std::string ProductID;
  std::vector<std::string> RequiredPCIGUIDs;
};

struct MasterDependencyPrerequisiteList {
  std::string Relation;
  std::vector<MasterDependencyPrerequisiteList> SubLists;
  std::vector<MasterDependencyPrerequisite> Prerequisites;
};

struct MasterDependencyComponent {
  std::string Tag;
  std::string Name;
  std::string Type;
  std::shared_ptr<const MasterDependencyPrerequisiteList> PrerequisiteList;  // null: none
};

struct MasterDependencyIndex {
  std::vector<MasterDependencyComponent> Components;
  std::unordered_map<std::string, std::size_t> WildcardByType;
  std::unordered_map<std::string, std::size_t> ComponentByNameType;
};

// Name comparison form of this catalogue: trimmed, lower case, "_" and "-" removed.
std::string normalizeXMLName(std::string_view name);

common::Result<MasterDependencyIndex> buildMasterDependencyIndex(std::string_view text);

struct MasterDependencyFile {
  std::string text;
  MasterDependencyIndex index;
};
common::Result<MasterDependencyFile> readMasterDependency(const std::string& path);

}  // namespace quillmore
