#include "lib/core/pkgdetails/component_entries.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/text.hpp"
#include "lib/core/pkgdetails/component_lists.hpp"
#include "lib/core/pkgdetails/guid_generator.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::pkgdetails {

namespace {

using common::text::asciiLower;

// Member names of the two catalogue layouts.
struct Layout {
  bool metadata;
  std::string_view package, id, product, version;
  std::string_view installation, installTime, rebootRequired;
  std::string_view supportedProducts, productFirst, productSecond;
  std::string_view name, lang, value;
  std::string_view category;
  std::string_view files, fileName, fileVersion, typeOfChange, bytes, sha1, sha256, targetGuids,
      fileList;
  std::string_view softwarePlatforms, productLineId, platformVersion, vibList, vibName, vibVersion;
  std::string_view prerequisites, supportedOs, supportedDevices, supportedPlatforms;
  std::string_view osName, major, minor, minimumBuild, maximumBuild, targetGuid;
  std::string_view installationDependency, swKeys, swKeyName, swKeyPath;
};

constexpr Layout kManifestLayout{false,
                                 "package",
                                 "id",
                                 "product",
                                 "version",
                                 "installation",
                                 "per_device_install_time_seconds",
                                 "reboot_required",
                                 "supported_products",
                                 "key",
                                 "rom",
                                 "name",
                                 "lang",
                                 "x_late",
                                 "category",
                                 "files",
                                 "name",
                                 "version",
                                 "type_of_change",
                                 "bytes",
                                 "sha1sum",
                                 "sha256sum",
                                 "target_guids",
                                 "file_list",
                                 "software_platforms",
                                 "productLineID",
                                 "version",
                                 "vib_list",
                                 "name",
                                 "version",
                                 "prerequisites",
                                 "supported_operating_systems",
                                 "supported_devices",
                                 "supported_platforms",
                                 "name",
                                 "major",
                                 "minor",
                                 "minimumbuild",
                                 "maximumbuild",
                                 "target_guid",
                                 "installation_dependency",
                                 "sw_keys",
                                 "name",
                                 "sw_key_expectedpath"};

constexpr Layout kMetadataLayout{true,
                                 "Package",
                                 "Id",
                                 "Product",
                                 "Version",
                                 "Installation",
                                 "PerDeviceInstallTimeSeconds",
                                 "RebootRequired",
                                 "SupportedProducts",
                                 "Family",
                                 "Model",
                                 "Name",
                                 "Lang",
                                 "Value",
                                 "Category",
                                 "Files",
                                 "Name",
                                 "Version",
                                 "TypeOfChange",
                                 "Bytes",
                                 "SHA1Sum",
                                 "SHA256Sum",
                                 "TargetGUIDs",
                                 "FileList",
                                 "SoftwarePlatforms",
                                 "ProductLineID",
                                 "Version",
                                 "VibList",
                                 "Name",
                                 "Version",
                                 "Prerequisites",
                                 "SupportedOperatingSystems",
                                 "SupportedDevices",
                                 "SupportedPlatforms",
                                 "Name",
                                 "Major",
                                 "Minor",
                                 "MinimumBuild",
                                 "MaximumBuild",
                                 "TargetGUID",
                                 "InstallationDependency",
                                 "SWKeys",
                                 "Name",
                                 "SWKeyExpectedPath"};

// Source member of a metadata.json firmware image and the member it is written as.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kImageMembers{{
    {"DelayAfterInstallSec", "DelayAfterInstallSec"},
    {"DirectFlashOK", "DirectFlashOk"},
    {"FileName", "FileName"},
    {"InstallDurationSec", "InstallDurationSec"},
    {"Order", "Order"},
    {"PLDMImage", "PLDMImage"},
    {"ResetRequired", "ResetRequired"},
    {"ServerPowerOff", "ServerPowerOff"},
    {"SysPowerOn", "SysPowerON"},
    {"Type", "Type"},
    {"UEFIFlashable", "UefiFlashable"},
}};

ChecksumEntry checksum(std::string fileName, std::string sha1, std::string sha256) {
  ChecksumEntry entry;
  entry.Filename = std::move(fileName);
  entry.SHA1Sum = std::move(sha1);
  entry.SHA256Sum = std::move(sha256);
  return entry;
}

template <class F> void ForEachObject(const JsonValue* array, F&& visit) {
  if (array == nullptr || !array->IsArray()) return;
  for (const JsonValue& element : array->GetArray()) {
    if (element.IsObject()) visit(element);
  }
}

// The first {lang, value} object with lang exactly "en" and a non-empty value.
std::string English(const JsonValue* list, std::string_view langKey, std::string_view valueKey) {
  std::string found;
  if (list == nullptr || !list->IsArray()) return found;
  for (const JsonValue& item : list->GetArray()) {
    if (TextMember(&item, langKey) != "en") continue;
    found = TextMember(&item, valueKey);
    if (!found.empty()) return found;
  }
  return {};
}

RawJson FirmwareImageFromMetadata(const JsonValue& image) {
  rapidjson::Document rebuilt(rapidjson::kObjectType);
  for (const auto& [source, written] : kImageMembers) {
    if (const JsonValue* value = Member(&image, source)) {
      SetMember(rebuilt, written, Copy(*value, rebuilt.GetAllocator()), rebuilt.GetAllocator());
    }
  }
  return SortedRaw(&rebuilt);
}

// Bytes of a manifest.json file: a number rounded to a whole number, a text by its leading integer.
int64_t ManifestBytes(const JsonValue* bytes) {
  if (bytes == nullptr) return 0;
  if (bytes->IsInt64()) return bytes->GetInt64();
  if (bytes->IsNumber()) {
    const double rounded = std::round(bytes->GetDouble());
    return rounded > -9.2e18 && rounded < 9.2e18 ? static_cast<int64_t>(rounded) : 0;
  }
  if (bytes->IsString()) return LeadingInt(Text(bytes));
  return 0;
}

// Name without the extension of its last path element.
std::string WithoutExtension(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) {
    return std::string(name);
  }
  return std::string(name.substr(0, dot));
}

std::vector<std::string> CompsigList(const std::string& fileName, const JsonValue* extraInfo,
                                     const CompsigMap& compsigMap) {
  std::vector<std::string> names;
  if (const JsonValue* files = ArrayMember(extraInfo, "files")) {
    for (const JsonValue& entry : files->GetArray()) {
      if (entry.IsObject() && EqualFold(TextMember(&entry, "compName"), fileName)) {
        names = TextElements(ArrayMember(&entry, "compSigList"));
        break;
      }
    }
  }
  if (names.empty()) {
    auto it = compsigMap.find(WithoutExtension(fileName));
    if (it != compsigMap.end()) names = it->second;
  }
  for (std::string& name : names) name = CompsigBaseName(name);
  return names;
}

std::vector<ChecksumEntry> ChecksumFor(const JsonValue& file, const JsonValue* extraInfo,
                                       const Layout& layout) {
  std::vector<ChecksumEntry> entries = GetChecksumFromBundleDetails(extraInfo);
  if (!entries.empty()) return entries;
  return {checksum(TextMember(&file, layout.fileName), TextMember(&file, layout.sha1),
                   TextMember(&file, layout.sha256))};
}

FileDetails BuildFile(const JsonValue& file, const JsonValue* extraInfo,
                      const CompsigMap& compsigMap, const Layout& layout) {
  FileDetails out;
  out.Name = TextMember(&file, layout.fileName);
  out.Version = TextMember(&file, layout.fileVersion);
  out.TypeOfChange = TextMember(&file, layout.typeOfChange);
  out.SHA1Sum = TextMember(&file, layout.sha1);
  out.SHA256Sum = TextMember(&file, layout.sha256);
  const JsonValue* bytes = Member(&file, layout.bytes);
  out.ComponentSizeInKB = RoundKiB(layout.metadata ? ToInt(bytes) : ManifestBytes(bytes));
  out.TargetGUIDs = TextElements(ArrayMember(&file, layout.targetGuids));
  out.FileList = TextElements(ArrayMember(&file, layout.fileList));
  ForEachObject(ArrayMember(&file, layout.softwarePlatforms), [&](const JsonValue& platform) {
    out.SoftwarePlatforms.push_back({TextMember(&platform, layout.productLineId),
                                     TextMember(&platform, layout.platformVersion)});
  });
  ForEachObject(ArrayMember(&file, layout.vibList), [&](const JsonValue& vib) {
    out.VIBList.push_back({payload::Text(TextMember(&vib, layout.vibName)),
                           payload::Text(TextMember(&vib, layout.vibVersion))});
  });
  out.CompsigList = CompsigList(out.Name, extraInfo, compsigMap);
  out.Checksum = ChecksumFor(file, extraInfo, layout);
  return out;
}

// Family of an operating-system name; empty when the name belongs to none.
std::string OSFamily(std::string_view name) {
  const std::string lower = asciiLower(name);
  if (lower.find("vmware") != std::string::npos) return "VMware";
  if (lower.find("azure") != std::string::npos) return "Azure";
  if (lower.find("windows") != std::string::npos) return "Windows";
  if (lower.find("linux") != std::string::npos || lower.find("ubuntu") != std::string::npos)
    return "Linux";
  return {};
}

std::string ManifestVersionPart(const JsonValue* value) {
  if (value == nullptr || value->IsNull()) return "0";
  return PlainText(value);
}

std::vector<payload::SupportedOS> SupportedOperatingSystems(const JsonValue* list,
                                                            const Layout& layout) {
  std::vector<payload::SupportedOS> families;
  ForEachObject(list, [&](const JsonValue& os) {
    const std::string name = TextMember(&os, layout.osName);
    if (name.empty()) return;
    const std::string family = OSFamily(name);
    if (family.empty()) return;
    std::string version;
    if (layout.metadata) {
      version = TextMember(&os, layout.major) + "." + TextMember(&os, layout.minor);
    } else {
      version = ManifestVersionPart(Member(&os, layout.major)) + "." +
                ManifestVersionPart(Member(&os, layout.minor));
    }
    if (family == "Windows" || family == "Azure") {
      const std::string minimum = TextMember(&os, layout.minimumBuild);
      const std::string maximum = TextMember(&os, layout.maximumBuild);
      if (!minimum.empty()) version += "." + minimum;
      if (!maximum.empty()) version += "." + maximum;
    }
    payload::SupportedOS* entry = nullptr;
    for (payload::SupportedOS& existing : families) {
      if (existing.OS == std::string_view(family)) entry = &existing;
    }
    if (entry == nullptr) {
      families.push_back({payload::Text(family), {}, {}});
      entry = &families.back();
    }
    if (std::find(entry->Names.begin(), entry->Names.end(), std::string_view(name)) ==
        entry->Names.end()) {
      entry->Names.emplace_back(name);
    }
    if (!version.starts_with("0.0")) entry->Version.emplace_back(version);
  });
  if (layout.metadata) {
    std::erase_if(families,
                  [](const payload::SupportedOS& entry) { return entry.Version.empty(); });
  }
  return families;
}

ComponentDetails Generate(const JsonValue& component, const JsonValue* productMap,
                          const ProductInfoMap* productInfo, std::string_view bundleKind,
                          const CompsigMap& compsigMap, const Layout& layout) {
  ComponentDetails out;
  out.BundleIndex = BundleIndexForKind(bundleKind);
  out.DeviceClass = TextMember(&component, "DeviceClass");
  out.Type = TextMember(&component, "Type");
  out.MinimumActiveVersion = TextMember(&component, "MinimumActiveVersion");
  out.ComponentLocation = TextMember(&component, "ComponentLocation");
  out.Devices.Device = buildDeviceEntries(ObjectMember(&component, "Devices"), layout.metadata);
  out.UpdatableBy = TextElements(ArrayMember(&component, "UpdatableBy"));

  const JsonValue* package = ObjectMember(&component, layout.package);
  const JsonValue* extraInfo = layout.metadata
                                   ? GetComponentMetadataExtraInfo(productMap, component)
                                   : GetComponentExtraInfo(productMap, component);
  const JsonValue* id = ObjectMember(package, layout.id);
  const std::string productId = TextMember(id, layout.product);
  const std::string productVersion = TextMember(id, layout.version);
  if (package == nullptr) return out;  // lists and raw values stay null

  const JsonValue* installation = ObjectMember(package, layout.installation);
  out.PerDeviceInstallTimeSeconds = ToInt(Member(installation, layout.installTime));

  if (!productId.empty()) {
    out.SupportURL = TextMember(extraInfo, "url");
    const JsonValue* notes = ObjectMember(extraInfo, "customerNotes");
    out.Fixes = TextMember(notes, "fixes");
    out.Enhancements = TextMember(notes, "enhancements");
    out.PackageFormat = TextMember(&component, "PackageFormat");
    if (out.PackageFormat.empty() && productInfo != nullptr) {
      auto it = productInfo->find(productId + ":" + productVersion);
      if (it != productInfo->end()) out.PackageFormat = it->second.package_format;
    }
  }

  std::vector<std::string> products;
  ForEachObject(ArrayMember(package, layout.supportedProducts), [&](const JsonValue& product) {
    std::string first = TextMember(&product, layout.productFirst);
    std::string second = TextMember(&product, layout.productSecond);
    if (!first.empty())
      products.push_back(std::move(first));
    else if (!second.empty())
      products.push_back(std::move(second));
  });
  out.SupportedProducts = std::move(products);

  out.Name = English(ArrayMember(package, layout.name), layout.lang, layout.value);
  if (layout.metadata) {
    out.Category = English(ArrayMember(package, layout.category), layout.lang, layout.value);
  } else if (const JsonValue* categories = ArrayMember(package, layout.category)) {
    for (const JsonValue& category : categories->GetArray()) {
      out.Category = English(ArrayMember(&category, "languages"), layout.lang, layout.value);
      if (!out.Category.empty()) break;
    }
  }
  out.DisplayCategory = payload::NormalizeComponentCategory(out.Category, out.DeviceClass);

  std::vector<FileDetails> files;
  ForEachObject(ArrayMember(package, layout.files), [&](const JsonValue& file) {
    files.push_back(BuildFile(file, extraInfo, compsigMap, layout));
  });
  for (const FileDetails& file : files)
    out.CompsigCount += static_cast<int64_t>(file.CompsigList.size());
  out.Files = std::move(files);

  const JsonValue* prerequisites = ObjectMember(package, layout.prerequisites);
  out.SupportedOperatingSystems =
      SupportedOperatingSystems(ArrayMember(prerequisites, layout.supportedOs), layout);

  std::vector<std::string> devices;
  ForEachObject(ArrayMember(prerequisites, layout.supportedDevices), [&](const JsonValue& device) {
    std::string guid = TextMember(&device, layout.targetGuid);
    if (guid.empty() && !layout.metadata) guid = GetTargetGUID(device);
    if (!guid.empty()) devices.push_back(std::move(guid));
  });
  out.SupportedDevices = std::move(devices);

  const JsonValue* platforms = Member(prerequisites, layout.supportedPlatforms);
  out.SupportedPlatforms =
      platforms != nullptr && !platforms->IsNull() ? SortedRaw(platforms) : RawJson{"false"};

  const JsonValue* dependency = Member(package, layout.installationDependency);
  const bool keep = dependency != nullptr && !dependency->IsNull() &&
                    (layout.metadata || !(dependency->IsBool() && !dependency->GetBool()));
  out.InstallationDependency = keep ? SortedRaw(dependency) : RawJson{"{}"};

  const std::string reboot = TextMember(installation, layout.rebootRequired);
  out.RebootRequired = reboot.empty() ? "no" : reboot;

  std::vector<payload::SWKeyEntry> keys;
  ForEachObject(ArrayMember(package, layout.swKeys), [&](const JsonValue& key) {
    keys.push_back({payload::Text(TextMember(&key, layout.swKeyName)),
                    payload::Text(TextMember(&key, layout.swKeyPath))});
  });
  out.SWKeys = std::move(keys);
  return out;
}

}  // namespace

std::string CompsigBaseName(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  const size_t separator = name.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? name : name.substr(separator + 1));
}

std::vector<DeviceEntry> buildDeviceEntries(const JsonValue* devices, bool metadataImages) {
  std::vector<DeviceEntry> out;
  ForEachObject(ArrayMember(devices, "Device"), [&](const JsonValue& device) {
    DeviceEntry entry;
    entry.DeviceName = TextMember(&device, "DeviceName");
    entry.Target = TextMember(&device, "Target");
    entry.Version = TextMember(&device, "Version");
    const JsonValue* images = ArrayMember(&device, "FirmwareImages");
    std::vector<RawJson> rebuilt;
    ForEachObject(images, [&](const JsonValue& image) {
      rebuilt.push_back(metadataImages ? FirmwareImageFromMetadata(image) : SortedRaw(&image));
    });
    if (metadataImages || (images != nullptr && !images->Empty()))
      entry.FirmwareImages = std::move(rebuilt);
    out.push_back(std::move(entry));
  });
  return out;
}

std::vector<ChecksumEntry> GetChecksumFromBundleDetails(const JsonValue* extraInfo) {
  std::vector<ChecksumEntry> out;
  ForEachObject(ArrayMember(extraInfo, "checksum"), [&](const JsonValue& entry) {
    std::string fileName = TextMember(&entry, "filename");
    if (fileName.empty()) return;
    out.push_back(checksum(std::move(fileName), TextMember(&entry, "sha1sum"),
                           TextMember(&entry, "sha256sum")));
  });
  return out;
}

std::vector<ChecksumEntry> GetChecksumForPayloadJSON(const JsonValue& file,
                                                     const JsonValue* extraInfo) {
  return ChecksumFor(file, extraInfo, kManifestLayout);
}

std::vector<ChecksumEntry> GetChecksumForMetadata(const JsonValue& file,
                                                  const JsonValue* extraInfo) {
  return ChecksumFor(file, extraInfo, kMetadataLayout);
}

ComponentDetails GeneratePkgDetailsFromPayloadJSON(const JsonValue& component,
                                                   const JsonValue* productMap,
                                                   const ProductInfoMap* productInfo,
                                                   std::string_view bundleKind,
                                                   const CompsigMap& compsigMap) {
  return Generate(component, productMap, productInfo, bundleKind, compsigMap, kManifestLayout);
}

ComponentDetails GeneratePkgDetailsFromMetadata(const JsonValue& component,
                                                const JsonValue* productMap,
                                                const ProductInfoMap* /*productInfo*/,
                                                std::string_view bundleKind,
                                                const CompsigMap& compsigMap) {
  // metadata.json carries the package format itself; there is no product information map.
  return Generate(component, productMap, nullptr, bundleKind, compsigMap, kMetadataLayout);
}

}  // namespace solver::pkgdetails
