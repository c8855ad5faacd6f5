#include "lib/core/pkgdetails/install_dependency.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <shared_mutex>

#include "common/bundle_identifiers.hpp"
#include "common/text.hpp"
#include "lib/core/pkgdetails/guid_generator.hpp"

namespace solver::pkgdetails {

namespace {

using common::text::asciiLower;
using common::text::asciiUpper;
using common::text::trimSpace;

constexpr std::array<std::string_view, 6> kSoftwareProductTypes{
    "driver:vmware:zip", "software:vmware:zip",         "driver:driver",
    "software:rpm",      "driver.component:vmware:zip", "software.component:vmware:zip"};

// Process-wide memo of string lists; look-up and store are separate steps, which is harmless since
// every value is a pure function of its key.
class Memo {
 public:
  bool Find(const std::string& key, std::vector<std::string>& out) const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    out = it->second;
    return true;
  }
  void Store(const std::string& key, std::vector<std::string> value) {
    std::unique_lock lock(mutex_);
    values_.emplace(key, std::move(value));
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::vector<std::string>> values_;
};

Memo& RequirementMemo() {
  static Memo memo;
  return memo;
}

Memo& GeneratorMemo() {
  static Memo memo;
  return memo;
}

bool IsSoftwareProductType(std::string_view productType) {
  for (std::string_view type : kSoftwareProductTypes) {
    if (type == productType) return true;
  }
  return false;
}

bool IsPciRequirement(std::string_view productType, std::string_view componentType) {
  const std::string product = asciiLower(productType);
  const std::string component = asciiLower(componentType);
  if (product == "firmware" && common::bundle_ids::isStorageKind(component)) return true;
  return product == "firmware:nic" && component == "firmware:nic";
}

std::string Trimmed(const xmlElement& element, std::string_view child) {
  return std::string(trimSpace(element.ChildText(child)));
}

std::string PciGuid(const xmlElement* requiredPci, std::string_view kind,
                    std::string_view memoPrefix) {
  if (requiredPci == nullptr) return {};
  std::string guid;
  for (const xmlElement& child : requiredPci->Children) {
    const std::string text(trimSpace(child.Text));
    if (text.size() <= 16) continue;
    const std::string vendor = text.substr(0, 4);
    const std::string device = text.substr(4, 4);
    const std::string subVendor = text.substr(9, 4);
    const std::string subDevice = text.substr(13);
    guid = runGUIDGen(
        fmt::format(" --type {} --vendorid {} --deviceid {} --subvendorid {} --subdeviceid {}",
                    kind, vendor, device, subVendor, subDevice),
        std::string(memoPrefix) + vendor + device + subVendor + subDevice);
  }
  return guid;
}

JsonValue TextValue(std::string_view text, JsonAllocator& allocator) {
  return JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

}  // namespace

std::string runGUIDGen(std::string_view options, const std::string& memoKey) {
  std::vector<std::string> cached;
  if (GeneratorMemo().Find(memoKey, cached)) return cached.empty() ? std::string() : cached.front();
  auto guid = GenerateGUID(splitArgs(trimSpace(options)));
  std::string value = guid.ok() ? *guid : std::string();
  GeneratorMemo().Store(memoKey, {value});
  return value;
}

std::string reqPCI(const xmlElement* requiredPci) { return PciGuid(requiredPci, "pci", "pci"); }

std::string reqPCIGpuUSB(const xmlElement* requiredPci) {
  return PciGuid(requiredPci, "firmware:gpuusb", "gpuusb");
}

std::vector<std::string> requirementGUID(std::string_view componentType,
                                         const xmlElement& prerequisite) {
  const xmlElement* product = prerequisite.Child("product");
  if (product == nullptr) return {std::string()};
  const std::string id = product->Attr("id");
  const std::string productType = product->Attr("type");
  const std::string memoKey = productType + id;
  std::vector<std::string> cached;
  if (RequirementMemo().Find(memoKey, cached)) return cached;

  if (IsSoftwareProductType(productType)) {
    const std::string key = id.starts_with('`') ? id.substr(1) : id;
    std::vector<std::string> value{runGUIDGen(fmt::format(" --type software --key {}", key), key)};
    RequirementMemo().Store(memoKey, value);
    return value;
  }
  const std::string lowerType = asciiLower(productType);
  if (lowerType == "firmware:morva") {
    if (const auto* generation = common::bundle_ids::findControllerGeneration(asciiUpper(id))) {
      std::vector<std::string> value(generation->guids.begin(), generation->guids.end());
      RequirementMemo().Store(memoKey, value);
      return value;
    }
  }
  if (lowerType == "firmware:sd:ie" && asciiLower(id) == "ie-kyr10") {
    std::vector<std::string> value{std::string(common::bundle_ids::kStorageIeRequirementGUID)};
    RequirementMemo().Store(memoKey, value);
    return value;
  }
  if (IsPciRequirement(productType, componentType))
    return {reqPCI(prerequisite.Child("required_PCI"))};
  if (lowerType == "firmware:gpuusb") return {reqPCIGpuUSB(prerequisite.Child("required_PCI"))};
  return {std::string()};
}

std::string deviceGUID(const xmlElement* product, std::string_view componentType) {
  const std::string productType = product == nullptr ? std::string() : product->Attr("type");
  if (IsSoftwareProductType(productType))
    return std::string(common::bundle_ids::kSoftwareDeviceGUID);
  if (productType == "firmware:morva")
    return std::string(common::bundle_ids::kControllerDeviceGUID);
  if (productType == "firmware:sd:ie") return std::string(common::bundle_ids::kStorageIeDeviceGUID);
  if (IsPciRequirement(productType, componentType))
    return std::string(common::bundle_ids::kDeviceFirmwareGUID);
  if (asciiLower(productType) == "firmware:gpuusb")
    return std::string(common::bundle_ids::kGpuUsbDeviceGUID);
  return {};
}

common::Result<InstallDependency>
InstallDependency::NewInstallDependency(JsonValue& jsonData, JsonAllocator& allocator,
                                        std::string_view masterDependencyXml) {
  InstallDependency dependency(jsonData, allocator);
  dependency.jsonType_ = TextMember(&jsonData, "SchemaVersion") == "1.0" ? "metadata" : "manifest";
  auto root = ParseXmlElement(masterDependencyXml);
  if (!root.ok()) return common::Error::wrap("parse masterdependency.xml", std::move(root).error());
  dependency.root_ = std::make_shared<const xmlElement>(std::move(root).value());
  const auto& children = dependency.root_->Children;
  for (size_t i = 0; i < children.size(); ++i) {
    mdComponent component{children[i].Attr("name"), children[i].Attr("type"), &children[i]};
    if (component.Name == "*") {
      dependency.wildcardDict_[component.Type] = i;
    } else {
      dependency.mdComponentDict_[asciiLower(component.Name) + asciiLower(component.Type)] = i;
    }
    dependency.mdRoot_.push_back(std::move(component));
  }
  return dependency;
}

void InstallDependency::PopulateInstallDependencyForAllProducts() {
  if (jsonType_ == "metadata") {
    populateMetadataInstallDependency();
  } else {
    populateManifestInstallDependency();
  }
}

void InstallDependency::populateMetadataInstallDependency() {
  for (std::string_view listKey : {"Components", "Prerequisites"}) {
    JsonValue* products = MutableArrayMember(jsonData_, listKey);
    if (products == nullptr) continue;
    for (JsonValue& product : products->GetArray()) {
      JsonValue* versions = MutableArrayMember(&product, "Versions");
      if (versions == nullptr) continue;
      for (JsonValue& version : versions->GetArray()) {
        JsonValue* package = MutableObjectMember(&version, "Package");
        if (package == nullptr) continue;
        PopulatePackage(*package, "Files", "Name", "SWKeys", "Name", "SWKeyExpectedPath",
                        "InstallationDependency");
      }
    }
  }
}

void InstallDependency::populateManifestInstallDependency() {
  JsonValue* entries = MutableArrayMember(jsonData_, "manifest");
  if (entries == nullptr) return;
  for (JsonValue& entry : entries->GetArray()) {
    JsonValue* package = MutableObjectMember(&entry, "package");
    if (package == nullptr) continue;
    PopulatePackage(*package, "files", "name", "sw_keys", "name", "sw_key_expectedpath",
                    "installation_dependency");
  }
}

void InstallDependency::PopulatePackage(JsonValue& package, std::string_view filesKey,
                                        std::string_view fileNameKey, std::string_view keysKey,
                                        std::string_view nameKey, std::string_view pathKey,
                                        std::string_view writtenKey) {
  std::vector<std::string> fileNames;
  if (const JsonValue* files = ArrayMember(&package, filesKey)) {
    for (const JsonValue& file : files->GetArray()) {
      std::string name = TextMember(&file, fileNameKey);
      if (!name.empty()) fileNames.push_back(std::move(name));
    }
  }
  JsonValue result =
      PopulateInstallDependency(ArrayMember(&package, keysKey), fileNames, nameKey, pathKey);
  SetMember(package, writtenKey, std::move(result), *allocator_);
}

JsonValue InstallDependency::PopulateInstallDependency(const JsonValue* swKeys,
                                                       const std::vector<std::string>& fileNames,
                                                       std::string_view nameKey,
                                                       std::string_view pathKey) {
  wMatchedDict_.clear();
  matchedIndexList_.clear();
  findMatched(swKeys, fileNames, nameKey, pathKey);
  JsonValue out(rapidjson::kObjectType);
  if (wMatchedDict_.empty() && matchedIndexList_.empty()) return out;
  JsonValue groups(rapidjson::kArrayType);
  for (const auto& [name, type] : wMatchedDict_) {
    groups.PushBack(dependency(type, *mdRoot_[wildcardDict_[type]].Elem), *allocator_);
  }
  for (size_t index : matchedIndexList_) {
    groups.PushBack(dependency(mdRoot_[index].Type, *mdRoot_[index].Elem), *allocator_);
  }
  SetMember(out, "DependencyRequirement", std::move(groups), *allocator_);
  return out;
}

void InstallDependency::findMatched(const JsonValue* swKeys,
                                    const std::vector<std::string>& fileNames,
                                    std::string_view nameKey, std::string_view pathKey) {
  std::string expectedPath;
  std::string lastKeyName;
  bool sawKey = false;
  if (swKeys != nullptr && swKeys->IsArray()) {
    for (const JsonValue& key : swKeys->GetArray()) {
      if (!key.IsObject()) continue;
      const std::string name = TextMember(&key, nameKey);
      const std::string path = TextMember(&key, pathKey);
      lastKeyName = name;
      sawKey = true;
      if (expectedPath.empty() && !path.empty()) expectedPath = path;
      auto it = mdComponentDict_.find(asciiLower(name) + asciiLower(path));
      if (it != mdComponentDict_.end()) {
        matchedIndexList_.push_back(it->second);
        return;
      }
    }
  }
  if (expectedPath.empty()) return;
  const std::string lowerPath = asciiLower(expectedPath);
  for (const std::string& fileName : fileNames) {
    auto it = mdComponentDict_.find(asciiLower(fileName) + lowerPath);
    if (it != mdComponentDict_.end()) {
      matchedIndexList_.push_back(it->second);
      return;
    }
  }
  if (sawKey && wildcardDict_.contains(expectedPath)) wMatchedDict_[lastKeyName] = expectedPath;
}

JsonValue InstallDependency::dependency(std::string_view componentType, const xmlElement& entry) {
  JsonAllocator& allocator = *allocator_;
  const xmlElement* outer = nullptr;
  if (const xmlElement* prerequisites = entry.Child("qxostrel_prerequisites")) {
    if (const xmlElement* architecture = prerequisites->Child("architecture")) {
      for (const xmlElement& candidate : architecture->Children) {
        if (candidate.Attr("supported") == "yes") {
          outer = candidate.Child("prerequisite_list");
          break;
        }
      }
    }
  }
  JsonValue group(rapidjson::kObjectType);
  JsonValue subRequirements(rapidjson::kArrayType);
  SetMember(group, "ListConditional",
            TextValue(outer == nullptr ? "" : outer->Attr("relation"), allocator), allocator);
  if (outer == nullptr) {
    SetMember(group, "SubRequirements", std::move(subRequirements), allocator);
    return group;
  }
  if (outer->Child("prerequisite_list") != nullptr) {
    for (const xmlElement& child : outer->Children) {
      JsonValue requirements(rapidjson::kArrayType);
      for (const xmlElement& prerequisite : child.Children) {
        if (prerequisite.Local != "prerequisite") continue;
        for (JsonValue& requirement : prerequisiteMatch(componentType, prerequisite)) {
          requirements.PushBack(requirement, allocator);
        }
      }
      JsonValue sub(rapidjson::kObjectType);
      SetMember(sub, "ListConditional", TextValue(child.Attr("relation"), allocator), allocator);
      SetMember(sub, "Requirement", std::move(requirements), allocator);
      subRequirements.PushBack(sub, allocator);
    }
  }
  for (const xmlElement& child : outer->Children) {
    if (child.Local != "prerequisite") continue;
    std::vector<JsonValue> matched = prerequisiteMatch(componentType, child);
    if (matched.empty()) continue;
    JsonValue requirements(rapidjson::kArrayType);
    for (JsonValue& requirement : matched) requirements.PushBack(requirement, allocator);
    JsonValue sub(rapidjson::kObjectType);
    SetMember(sub, "ListConditional", TextValue("OR", allocator), allocator);
    SetMember(sub, "Requirement", std::move(requirements), allocator);
    subRequirements.PushBack(sub, allocator);
  }
  SetMember(group, "SubRequirements", std::move(subRequirements), allocator);
  return group;
}

std::vector<JsonValue> InstallDependency::prerequisiteMatch(std::string_view componentType,
                                                            const xmlElement& prerequisite) {
  std::vector<JsonValue> out;
  if (Trimmed(prerequisite, "type") != "local")
    return out;  // only local prerequisites make requirements
  for (const std::string& guid : requirementGUID(componentType, prerequisite)) {
    out.push_back(getRequirementDict(guid, prerequisite, componentType));
  }
  return out;
}

JsonValue InstallDependency::getRequirementDict(std::string_view requirementGuid,
                                                const xmlElement& prerequisite,
                                                std::string_view componentType) {
  JsonAllocator& allocator = *allocator_;
  std::string message;
  if (const xmlElement* dependencyMessage = prerequisite.Child("dependency_msg")) {
    for (const xmlElement& description : dependencyMessage->Children) {
      if (description.Local == "description" && description.Attr("lang") == "en") {
        message = description.Text;
        break;
      }
    }
  }
  const xmlElement* version = prerequisite.Child("version");
  const xmlElement* product = prerequisite.Child("product");
  const std::string os = Trimmed(prerequisite, "os");
  const std::string osVersion = Trimmed(prerequisite, "os_version");

  JsonValue requirement(rapidjson::kObjectType);
  SetMember(requirement, "Description", TextValue(message, allocator), allocator);
  SetMember(requirement, "Message", TextValue(message, allocator), allocator);
  SetMember(requirement, "RequirementGUID", TextValue(requirementGuid, allocator), allocator);
  SetMember(requirement, "Version",
            TextValue(version == nullptr ? "" : version->Attr("value"), allocator), allocator);
  SetMember(requirement, "TargetGUIDs", JsonValue(rapidjson::kArrayType), allocator);
  JsonValue osValue(rapidjson::kObjectType);
  if (!os.empty()) {
    SetMember(osValue, "Name", TextValue(os, allocator), allocator);
    SetMember(osValue, "Value", TextValue(osVersion.empty() ? "*" : osVersion, allocator),
              allocator);
  }
  SetMember(requirement, "OSVersion", std::move(osValue), allocator);
  JsonValue serverModel(rapidjson::kArrayType);
  serverModel.PushBack(TextValue("*", allocator), allocator);
  SetMember(requirement, "ServerModel", std::move(serverModel), allocator);
  SetMember(requirement, "Type", TextValue(Trimmed(prerequisite, "compare_type"), allocator),
            allocator);
  SetMember(requirement, "Condition", TextValue(Trimmed(prerequisite, "condition"), allocator),
            allocator);
  SetMember(requirement, "DeviceGUID", TextValue(deviceGUID(product, componentType), allocator),
            allocator);
  SetMember(requirement, "SWKey",
            TextValue(product == nullptr ? "" : product->Attr("id"), allocator), allocator);
  return requirement;
}

}  // namespace solver::pkgdetails
