// Installation dependencies of a bundle's component packages, expanded from masterdependency.xml
// into the catalogue tree (InstallationDependency / installation_dependency of each package).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "lib/core/pkgdetails/json_tree.hpp"
#include "lib/core/pkgdetails/xml_element.hpp"

namespace solver::pkgdetails {

struct mdComponent {
  std::string Name;
  std::string Type;
  const xmlElement* Elem = nullptr;
};

class InstallDependency {
 public:
  // `jsonData` is the parsed catalogue (written in place); it must outlive this object.
  static common::Result<InstallDependency>
  NewInstallDependency(JsonValue& jsonData, JsonAllocator& allocator,
                       std::string_view masterDependencyXml);

  void PopulateInstallDependencyForAllProducts();
  JsonValue& GetJSONData() { return *jsonData_; }
  const std::string& jsonType() const { return jsonType_; }

 private:
  InstallDependency(JsonValue& jsonData, JsonAllocator& allocator)
      : jsonData_(&jsonData), allocator_(&allocator) {}

  void populateManifestInstallDependency();
  void populateMetadataInstallDependency();
  void PopulatePackage(JsonValue& package, std::string_view filesKey, std::string_view fileNameKey,
                       std::string_view keysKey, std::string_view nameKey, std::string_view pathKey,
                       std::string_view writtenKey);
  JsonValue PopulateInstallDependency(const JsonValue* swKeys,
                                      const std::vector<std::string>& fileNames,
                                      std::string_view nameKey, std::string_view pathKey);
  void findMatched(const JsonValue* swKeys, const std::vector<std::string>& fileNames,
                   std::string_view nameKey, std::string_view pathKey);
  JsonValue dependency(std::string_view componentType, const xmlElement& entry);
  std::vector<JsonValue> prerequisiteMatch(std::string_view componentType,
                                           const xmlElement& prerequisite);
  JsonValue getRequirementDict(std::string_view requirementGuid, const xmlElement& prerequisite,
                               std::string_view componentType);

  JsonValue* jsonData_;
  JsonAllocator* allocator_;
  std::string jsonType_;
  std::shared_ptr<const xmlElement> root_;  // owns the elements mdRoot points at
  std::vector<mdComponent> mdRoot_;
  std::unordered_map<std::string, size_t> wildcardDict_;
  std::unordered_map<std::string, size_t> mdComponentDict_;
  std::map<std::string, std::string> wMatchedDict_;
  std::vector<size_t> matchedIndexList_;
};

// The GUID a requirement names (a software key, a controller generation, a PCI device): one text
// or, for controller generations, several.
std::vector<std::string> requirementGUID(std::string_view componentType,
                                         const xmlElement& prerequisite);
// Device-class GUID of a requirement; empty when the product type names none.
std::string deviceGUID(const xmlElement* product, std::string_view componentType);
std::string reqPCI(const xmlElement* requiredPci);
std::string reqPCIGpuUSB(const xmlElement* requiredPci);
// Runs the GUID generator once per memo key for the life of the process.
std::string runGUIDGen(std::string_view options, const std::string& memoKey);

}  // namespace solver::pkgdetails
