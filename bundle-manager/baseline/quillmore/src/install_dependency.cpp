/*
 * Fills the InstallationDependency of packages in a metadata document from the master-dependency
 * index. The walk finds Components arrays at any depth, reads software keys and file names from
 * each package, and looks for a matching indexed component. That component's prerequisites then
 * become nested requirement groups, with identifiers.hpp supplying the GUIDs. The document is
 * changed in place, while the index is only read.
 */
#include "install_dependency.hpp"

#include "document_walk.hpp"
#include "identifiers.hpp"
#include "text_util.hpp"

namespace quillmore {

namespace {

// Builds one requirement for one GUID. Without an OS name OSVersion stays an empty object; with a
// name but a blank version the value is "*".
JsonValue buildRequirementItem(const std::string& componentType, const std::string& requirementGUID,
                               const MasterDependencyPrerequisite& prerequisite) {
  JsonValue os = JsonValue::object();
  std::string osName = trim(prerequisite.OSName);
  if (!osName.empty()) {
    std::string osVersion = trim(prerequisite.OSVersion);
    os.set("Name", osName);
    os.set("Value", osVersion.empty() ? "*" : osVersion);
  }
  JsonValue item = JsonValue::object();
  item.set("Condition", trim(prerequisite.Condition));
  item.set("Description", trim(prerequisite.Description));
  item.set("DeviceGUID", buildDeviceGUID(prerequisite.ProductType, componentType));
  item.set("Message", trim(prerequisite.Description));
  item.set("OSVersion", std::move(os));
  item.set("RequirementGUID", requirementGUID);
  item.set("SWKey", trim(prerequisite.ProductID));
  item.set("ServerModel", JsonValue::stringList({"*"}));
  item.set("TargetGUIDs", JsonValue::array());
  item.set("Type", trim(prerequisite.CompareType));
  item.set("Version", trim(prerequisite.Version));
  return item;
}

JsonValue buildRequirementItems(const std::vector<MasterDependencyPrerequisite>& prerequisites,
                                const std::string& componentType) {
  JsonValue items = JsonValue::array();
  for (const auto& prerequisite : prerequisites) {
    // Prerequisites of any other type are left out, so the result may be empty even for a
    // non-empty list.
    if (normalizeName(prerequisite.Type) != "local") continue;
    // A prerequisite that maps to two GUIDs yields two items that differ only in RequirementGUID.
    // An empty GUID still yields an item.
    for (const auto& guid : buildRequirementGUIDs(componentType, prerequisite)) {
      items.push(buildRequirementItem(componentType, guid, prerequisite));
    }
  }
  return items;
}

JsonValue subGroup(std::string relation, JsonValue items) {
  JsonValue group = JsonValue::object();
  group.set("ListConditional", std::move(relation));
  group.set("Requirement", std::move(items));
  return group;
}

}  // namespace

std::vector<std::string> extractPackageFileNames(const JsonValue& package) {
  std::vector<std::string> names;
  const JsonValue* files = package.find("Files");
  if (files == nullptr || !files->isArray()) return names;
  for (const auto& file : files->items()) {
    if (std::string name = trim(stringOf(file.find("Name"))); !name.empty())
      names.push_back(std::move(name));
  }
  return names;
}

std::vector<SwKeyEntry> extractPackageSWKeys(const JsonValue& package) {
  std::vector<SwKeyEntry> keys;
  const JsonValue* list = package.find("SWKeys");
  if (list == nullptr || !list->isArray()) return keys;
  for (const auto& key : list->items()) {
    if (!key.isObject()) continue;
    keys.push_back(
        {trim(stringOf(key.find("Name"))), trim(stringOf(key.find("SWKeyExpectedPath")))});
  }
  return keys;
}

// Tries the most specific match first: the package's own software keys, then its file names, then
// a wildcard for the type. Changing this order can change which component wins when several fit.
std::optional<MasterDependencyMatch>
findMatchedMasterDependencyComponents(const std::vector<SwKeyEntry>& swKeys,
                                      const std::vector<std::string>& fileNames,
                                      const MasterDependencyIndex& index) {
  // The first non-empty expected path stands for the whole package in the file name and wildcard
  // steps.
  std::string expectedPath;
  for (const auto& key : swKeys) {
    if (!key.SWKeyExpectedPath.empty()) {
      expectedPath = key.SWKeyExpectedPath;
      break;
    }
  }
  // Looks up a name and a type joined without a separator; name "foo" with type "software:rpm" is
  // sought as "foosoftware:rpm". Keys in ComponentByNameType must be built the same way.
  auto keyed = [&](const std::string& key) -> std::optional<MasterDependencyMatch> {
    auto it = index.ComponentByNameType.find(key);
    if (it == index.ComponentByNameType.end()) return std::nullopt;
    return MasterDependencyMatch{it->second, index.Components[it->second].Type};
  };
  for (const auto& key : swKeys) {
    if (auto hit = keyed(normalizeName(key.Name) + normalizeName(key.SWKeyExpectedPath)))
      return hit;
  }
  // The remaining steps need a type, which only an expected path provides.
  if (expectedPath.empty()) return std::nullopt;
  std::string kind = normalizeName(expectedPath);
  for (const auto& name : fileNames) {
    if (auto hit = keyed(normalizeName(name) + kind)) return hit;
  }
  if (auto it = index.WildcardByType.find(kind); it != index.WildcardByType.end()) {
    // A wildcard hit reports the package's own expected path as the type, whereas a keyed hit
    // reports the type of the indexed component.
    return MasterDependencyMatch{it->second, expectedPath};
  }
  return std::nullopt;
}

JsonValue buildDependencyRequirement(const MasterDependencyComponent& component,
                                     const std::string& componentType) {
  if (!component.PrerequisiteList) return JsonValue::object();
  const MasterDependencyPrerequisiteList& list = *component.PrerequisiteList;
  JsonValue subRequirements = JsonValue::array();
  // Each nested list becomes one group under its own relation. Groups left without items are
  // dropped, so no empty condition reaches the output.
  for (const auto& nested : list.SubLists) {
    JsonValue items = buildRequirementItems(nested.Prerequisites, componentType);
    if (items.size() > 0) subRequirements.push(subGroup(trim(nested.Relation), std::move(items)));
  }
  // Each direct prerequisite gets its own "OR" group, so if it expands to several GUIDs they are
  // alternatives. The outer relation then joins the groups: one nested list and two direct
  // prerequisites give at most three.
  for (const auto& prerequisite : list.Prerequisites) {
    JsonValue items = buildRequirementItems({prerequisite}, componentType);
    if (items.size() > 0) subRequirements.push(subGroup("OR", std::move(items)));
  }
  if (subRequirements.size() == 0) return JsonValue::object();
  JsonValue group = JsonValue::object();
  group.set("ListConditional", trim(list.Relation));
  group.set("SubRequirements", std::move(subRequirements));
  return group;
}

JsonValue buildInstallationDependency(const std::vector<SwKeyEntry>& swKeys,
                                      const std::vector<std::string>& fileNames,
                                      const MasterDependencyIndex& index) {
  auto match = findMatchedMasterDependencyComponents(swKeys, fileNames, index);
  if (!match) return JsonValue::object();
  JsonValue group =
      buildDependencyRequirement(index.Components[match->component], match->componentType);
  // No usable requirement gives an empty object, the same result as no match at all.
  if (group.size() == 0) return JsonValue::object();
  JsonValue dependency = JsonValue::object();
  dependency.set("DependencyRequirement", JsonValue::array({std::move(group)}));
  return dependency;
}

// The field is set on every package visited, so one without a match ends up with an empty object
// and loses any earlier value.
void applyInstallDependencyToComponents(JsonValue& components, const MasterDependencyIndex& index) {
  forEachPackage(components, [&](JsonValue&, JsonValue& package) {
    JsonValue dependency = buildInstallationDependency(extractPackageSWKeys(package),
                                                       extractPackageFileNames(package), index);
    package.set("InstallationDependency", std::move(dependency));
  });
}

void applyInstallDependencyFromMasterDependency(JsonValue& document,
                                                const MasterDependencyIndex& index) {
  if (document.isArray()) {
    for (auto& item : document.items()) applyInstallDependencyFromMasterDependency(item, index);
    return;
  }
  if (!document.isObject()) return;
  for (auto& [key, value] : document.members()) {
    // A Components array is handed over whole and not searched for further ones inside. A
    // Components member that is not an array is walked like any other value.
    if (key == "Components" && value.isArray()) {
      applyInstallDependencyToComponents(value, index);
    } else {
      applyInstallDependencyFromMasterDependency(value, index);
    }
  }
}

}  // namespace quillmore
