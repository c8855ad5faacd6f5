#include "lib/core/pkgdetails/component_lists.hpp"

#include <fmt/format.h>

#include "lib/core/pkgdetails/install_dependency.hpp"

namespace solver::pkgdetails {

namespace {

common::Status ExpandDependencies(JsonValue& catalogue, JsonAllocator& allocator,
                                  std::string_view xml) {
  auto dependency = InstallDependency::NewInstallDependency(catalogue, allocator, xml);
  if (!dependency.ok())
    return common::Error::wrap("build install dependency", std::move(dependency).error());
  dependency->PopulateInstallDependencyForAllProducts();
  return common::okStatus();
}

const JsonValue* ExtraInfoFor(const JsonValue* productMap, const JsonValue* id,
                              std::string_view productKey, std::string_view versionKey) {
  if (id == nullptr) return nullptr;
  const JsonValue* versions = ObjectMember(productMap, TextMember(id, productKey));
  return ObjectMember(versions, TextMember(id, versionKey));
}

}  // namespace

ComponentObjects GetComponentVersions(JsonValue* products, JsonAllocator& allocator) {
  ComponentObjects out;
  if (products == nullptr || !products->IsArray()) return out;
  for (JsonValue& product : products->GetArray()) {
    if (!product.IsObject()) continue;
    const std::string productId = TextMember(&product, "ProductId");
    JsonValue* versions = MutableArrayMember(&product, "Versions");
    if (versions == nullptr) continue;
    for (JsonValue& version : versions->GetArray()) {
      JsonValue* package = MutableObjectMember(&version, "Package");
      if (package == nullptr) continue;
      JsonValue id(rapidjson::kObjectType);
      SetText(id, "Product", productId, allocator);
      SetText(id, "Version", TextMember(&version, "VersionId"), allocator);
      SetMember(*package, "Id", std::move(id), allocator);
      out.push_back(&version);
    }
  }
  return out;
}

common::Result<ComponentListResult>
GetComponentListFromMetadata(JsonValue& catalogue, JsonAllocator& allocator,
                             std::string_view masterDependencyXml,
                             std::string_view componentLocation) {
  common::Status expanded = ExpandDependencies(catalogue, allocator, masterDependencyXml);
  if (!expanded.ok()) return std::move(expanded).error();
  ComponentListResult result;
  result.Components = GetComponentVersions(MutableArrayMember(&catalogue, "Components"), allocator);
  result.Prerequisites =
      GetComponentVersions(MutableArrayMember(&catalogue, "Prerequisites"), allocator);
  if (result.Components.empty())
    return common::Error("metadata information is empty after dependency expansion");
  for (ComponentObjects* list : {&result.Components, &result.Prerequisites}) {
    for (JsonValue* component : *list)
      SetText(*component, "ComponentLocation", componentLocation, allocator);
  }
  return result;
}

common::Result<ComponentObjects>
GetComponentListFromManifestJSON(JsonValue& catalogue, JsonAllocator& allocator,
                                 std::string_view masterDependencyXml,
                                 std::string_view componentLocation) {
  common::Status expanded = ExpandDependencies(catalogue, allocator, masterDependencyXml);
  if (!expanded.ok()) return std::move(expanded).error();
  JsonValue* entries = MutableArrayMember(&catalogue, "manifest");
  if (entries == nullptr || entries->Empty()) return common::Error("manifest information is empty");
  ComponentObjects out;
  for (JsonValue& entry : entries->GetArray()) {
    if (!entry.IsObject()) continue;
    SetText(entry, "ComponentLocation", componentLocation, allocator);
    out.push_back(&entry);
  }
  return out;
}

const JsonValue* GetComponentExtraInfo(const JsonValue* productMap, const JsonValue& component) {
  return ExtraInfoFor(productMap, ObjectMember(ObjectMember(&component, "package"), "id"),
                      "product", "version");
}

const JsonValue* GetComponentMetadataExtraInfo(const JsonValue* productMap,
                                               const JsonValue& component) {
  return ExtraInfoFor(productMap, ObjectMember(ObjectMember(&component, "Package"), "Id"),
                      "Product", "Version");
}

std::optional<std::vector<SoftwarePlatform>>
GetSoftwarePlatformsFromProductInfoMap(const ProductInfoMap& products, const JsonValue& component) {
  const JsonValue* id = ObjectMember(ObjectMember(&component, "package"), "id");
  auto it = products.find(TextMember(id, "product") + ":" + TextMember(id, "version"));
  if (it == products.end()) return std::nullopt;
  return it->second.software_platforms;
}

void UpdateUniqueDeviceName(JsonValue& component, const JsonValue* extraInfo, NameCounter& counter,
                            JsonAllocator& allocator) {
  JsonValue* devices = MutableObjectMember(&component, "Devices");
  if (devices == nullptr) return;
  JsonValue* list = MutableArrayMember(devices, "Device");
  if (list == nullptr) return;
  const JsonValue* supported = ArrayMember(extraInfo, "supportedDeviceInfo");
  for (JsonValue& device : list->GetArray()) {
    if (!device.IsObject()) continue;
    const std::string target = TextMember(&device, "Target");
    const JsonValue* match = nullptr;
    if (supported != nullptr) {
      for (const JsonValue& info : supported->GetArray()) {
        if (info.IsObject() && TextMember(&info, "targetguid") == target) {
          match = &info;
          break;
        }
      }
    }
    if (match != nullptr) {
      const std::string pmName = TextMember(match, "pmname");
      const std::string name = TextMember(match, "name");
      if (!pmName.empty() && !counter.contains(pmName)) {
        SetText(device, "DeviceName", pmName, allocator);
      } else if (!pmName.empty() && !name.empty()) {
        SetText(device, "DeviceName", pmName + " - " + name, allocator);
      } else if (pmName.empty() && !name.empty()) {
        SetText(device, "DeviceName", name, allocator);
      }
    }
    const std::string deviceName = TextMember(&device, "DeviceName");
    int64_t& count = counter[deviceName];
    if (count < 1) {
      count = 1;
    } else {
      SetText(device, "DeviceName", fmt::format("{} - {}", deviceName, count), allocator);
      ++count;
    }
  }
}

ComponentObjects& UpdateComponents(ComponentObjects& list, const ProductInfoMap& products,
                                   const JsonValue* productMap, JsonAllocator& allocator) {
  NameCounter counter;
  for (JsonValue* component : list) {
    const JsonValue* extraInfo = GetComponentExtraInfo(productMap, *component);
    if (auto platforms = GetSoftwarePlatformsFromProductInfoMap(products, *component)) {
      JsonValue* package = MutableObjectMember(component, "package");
      JsonValue* files = MutableArrayMember(package, "files");
      if (files != nullptr) {
        for (JsonValue& file : files->GetArray()) {
          if (!file.IsObject()) continue;
          JsonValue value(rapidjson::kArrayType);
          for (const SoftwarePlatform& platform : *platforms) {
            JsonValue entry(rapidjson::kObjectType);
            if (!platform.productLineID.empty())
              SetText(entry, "productLineID", platform.productLineID, allocator);
            if (!platform.version.empty()) SetText(entry, "version", platform.version, allocator);
            value.PushBack(entry, allocator);
          }
          SetMember(file, "software_platforms", std::move(value), allocator);
        }
      }
    }
    UpdateUniqueDeviceName(*component, extraInfo, counter, allocator);
  }
  return list;
}

ComponentObjects& UpdateMetadataComponents(ComponentObjects& list, const JsonValue* productMap,
                                           JsonAllocator& allocator) {
  NameCounter counter;
  for (JsonValue* component : list) {
    UpdateUniqueDeviceName(*component, GetComponentMetadataExtraInfo(productMap, *component),
                           counter, allocator);
  }
  return list;
}

}  // namespace solver::pkgdetails
