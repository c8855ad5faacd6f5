#include "lib/validation/validators.hpp"

#include <algorithm>

#include "lib/rules/common_rules.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/host_os.hpp"
#include "lib/payload/upper_key.hpp"

namespace solver::validation {

using commonrules::EqualFold;
using commonrules::ToUpper;
using commonrules::TrimSpace;
using constants::ComponentType;

namespace {

constexpr std::string_view kInvalidEntry =
    "Invalid software package data - missing required fields or invalid structure";
constexpr std::string_view kOSNotSupported = "OS not supported";

struct PlatformVersion {
  std::string Version;
};
OSTREL_JSON_FIELDS(PlatformVersion, field("Version", &PlatformVersion::Version))

bool entryIsValid(const payload::ManifestEntry& entry) {
  if (entry.Name.empty() || entry.DeviceClass.empty()) return false;
  for (const auto& file : entry.Files) {
    if (file.Name.empty() || file.Version.empty()) return false;
    for (const auto& sum : file.Checksum) {
      if (sum.Filename.empty() || (sum.SHA1Sum.empty() && sum.SHA256Sum.empty())) return false;
    }
  }
  return true;
}

// The entry's first file name that is not empty; empty when it has none. Found in place, since
// every catalogue entry is judged by it in each run of a solve.
std::string_view firstFileName(const payload::ManifestEntry& entry) {
  for (const auto& file : entry.Files) {
    if (!file.Name.empty()) return file.Name;
  }
  return {};
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualFold(text.substr(text.size() - suffix.size()), suffix);
}

CompatibilityResult fail(std::string_view reason) { return {false, std::string(reason)}; }

// entry.HasPCIDeviceGUIDInSet(server.GetPCISet()), read through the server's own table of
// identifiers, with no upper-cased copy or set of strings made.
bool hasPciDevice(const payload::ManifestEntry& entry, const payload::ServerInventory& server) {
  if (entry.SupportedDevices.empty()) return true;
  for (const auto& supported : entry.SupportedDevices) {
    const payload::UpperKey upper(TrimSpace(supported));
    if (upper.view().starts_with(constants::kPciTargetPrefix) && server.HasPciIdentifier(upper))
      return true;
  }
  return false;
}

OSValidationResult checkOSCompatibilityWith(const payload::ManifestEntry& entry,
                                            const payload::HostOS& host,
                                            const payload::OSCoreInterface& os, ComponentType type);

// `type` is the entry's component type: only type D components are checked against the OS. The
// validator OSValidatorFactory picks for the host; the Windows, Linux and VMware ones all check as
// checkOSCompatibility does, which here reads `os`, the host's system.
OSValidationResult validateOS(const payload::ManifestEntry& entry, const payload::HostOS& host,
                              const payload::OSCoreInterface& os, ComponentType type,
                              const payload::ZoltraOptions& options) {
  if (type != ComponentType::D) return {};
  const std::string osType = os.GetOsType();
  if (osType == constants::kOSTypeEsxi || osType == constants::kOSTypeLinux ||
      osType == constants::kOSTypeWindows)
    return checkOSCompatibilityWith(entry, host, os, type);
  return UnknownOSValidator().ValidateCompatibility(entry, host, type, options);
}

// CheckInitialWinnowingConditions with its reasons as views of constant texts.
std::pair<std::string_view, bool> winnowingReason(const payload::ManifestEntry& entry,
                                                  const payload::ZoltraOptions& options,
                                                  const EngineOptionsView* view, bool prerequisite,
                                                  bool pass) {
  if (firstFileName(entry).empty()) return {"Empty File name list for component", false};
  if (entry.ShouldWinnowInOfflineMode(view != nullptr ? std::string_view(view->UpdateMode)
                                                      : std::string_view(),
                                      options.InstallationOptions.Software)) {
    return {"Software component in offline mode or Software is set to false", false};
  }
  if (entry.ShouldWinnowWhenFirmwareDisabled(options.InstallationOptions.Firmware)) {
    return {"Firmware option to false", false};
  }
  if (entry.ShouldWinnowInPrerequisites(prerequisite)) {
    return {"Only MORVA components are added to prerequiste installset", false};
  }
  return {"", pass};
}

}  // namespace

ValidationResult ValidatePackagesInfoWithSkipped(const payload::PackagesInfo* packagesInfo) {
  ValidationResult result;
  if (packagesInfo == nullptr || packagesInfo->Manifests.empty() ||
      packagesInfo->Manifests.front().Manifest.empty()) {
    result.ReturnCode = constants::ZoltraReturnCode::InvalidSoftwarePackageData;
    return result;
  }
  const auto& entries = packagesInfo->Manifests.front().Manifest;
  result.TotalProducts = static_cast<int64_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (entryIsValid(entry)) {
      ++result.ValidProducts;
      continue;
    }
    SkippedProduct skipped;
    skipped.ProductName = entry.Name.empty() ? "Unknown Product" : entry.Name;
    if (!entry.Files.empty()) skipped.FileName = entry.Files.front().Name;
    skipped.Reason = std::string(kInvalidEntry);
    skipped.BundleIndex = static_cast<int64_t>(i);
    result.SkippedProducts.push_back(std::move(skipped));
  }
  if (result.ValidProducts == 0)
    result.ReturnCode = constants::ZoltraReturnCode::InvalidSoftwarePackageData;
  return result;
}

// ---- winnowing and exclusion ----

std::pair<std::string, bool> ComponentValidator::CheckInitialWinnowingConditions(
    const payload::ManifestEntry& entry, const payload::ZoltraOptions& options,
    const EngineOptionsView* view, bool prerequisite, bool pass) const {
  const auto [reason, kept] = winnowingReason(entry, options, view, prerequisite, pass);
  return {std::string(reason), kept};
}

bool ComponentValidator::CheckComponentExclusion(ComponentType type,
                                                 const payload::ZoltraOptions& options,
                                                 const EngineOptionsView* view) const {
  if (view != nullptr && view->ExcludeRuntimeAgentUpdatable && type == ComponentType::D)
    return false;
  for (const auto& word : options.ExcludeComponents.ComponentTypes) {
    const std::string upper = ToUpper(word);
    if (upper == "RUNTIMEAGENT" && type == ComponentType::D) return false;
    if (upper == "UEFI" && (type == ComponentType::C || type == ComponentType::CD)) return false;
    if (upper == "BMC" && (type == ComponentType::A || type == ComponentType::B ||
                           type == ComponentType::BPlus || type == ComponentType::BMinus)) {
      return false;
    }
  }
  return true;
}

// ---- hardware and software compatibility ----

CompatibilityResult
CompatibilityChecks::CheckForSupportedROMs(const payload::ManifestEntry& entry,
                                           const payload::Inventory& inventory) const {
  const bool applies = EqualFold(TrimSpace(entry.DeviceClass), constants::kSystemRomDeviceClass) ||
                       entry.SupportedPlatforms;
  if (!applies) return {};
  const std::string_view family = TrimSpace(inventory.Bios.Family);
  if (family.empty()) return fail("ROM Family not supported");
  for (const auto& product : entry.SupportedProducts) {
    if (EqualFold(TrimSpace(product), family)) return {};
  }
  return fail("ROM Family not supported");
}

CompatibilityResult
CompatibilityChecks::CheckForSupportedDevices(const payload::ManifestEntry& entry,
                                              const payload::Inventory& inventory) const {
  // The entry's targets: its devices' when it lists devices, else its files'; empty ones skipped.
  // Visited in place, since every catalogue entry is checked so in each run; `visit` returns true
  // to stop.
  const auto anyTarget = [&entry](const auto& visit) {
    if (!entry.Devices.Device.empty()) {
      for (const auto& device : entry.Devices.Device) {
        if (!device.Target.empty() && visit(std::string_view(device.Target))) return true;
      }
      return false;
    }
    for (const auto& file : entry.Files) {
      for (const auto& guid : file.TargetGUIDs) {
        if (!guid.empty() && visit(std::string_view(guid))) return true;
      }
    }
    return false;
  };
  if (!anyTarget([](std::string_view) { return true; })) return fail("Empty Target Guid list");
  const std::string_view deviceClass = TrimSpace(entry.DeviceClass);
  const payload::ServerInventory& server = inventory.ServerInventory;
  bool found = false;
  // Keys are upper-cased in place: a request checks every catalogue entry's targets so.
  const auto upperKey = [](std::string_view keyClass, std::string_view target,
                           payload::UpperKey& key) -> std::string_view {
    return key.append(keyClass).append("$").append(target);
  };
  found = anyTarget([&](std::string_view target) {
    payload::UpperKey key;
    upperKey(deviceClass, TrimSpace(target), key);
    if (!server.HasMatchingFWDevice(key)) return false;
    // The device itself is built only for the line that names it.
    if (logger::DebugEnabled())
      logger::Debug("Found the matching GUID", "name", server.FindMatchingFWDevice(key)->Name);
    return true;
  });
  logger::Debug("Firmware device check result", "result", found, "Name",
                entry.Files.empty() ? std::string_view()
                                    : std::string_view(entry.Files.front().Name));
  if (!found) {
    found = anyTarget([&](std::string_view target) {
      const std::string_view trimmed = TrimSpace(target);
      payload::UpperKey key;
      if (server.HasMatchingSWDevice(upperKey(deviceClass, trimmed, key))) {
        logger::Debug("Found the matching GUID", "name", trimmed);
        return true;
      }
      payload::UpperKey fallback;
      if (server.HasMatchingSWDevice(upperKey(constants::kNoDeviceClass, trimmed, fallback))) {
        logger::Debug("Found the matching GUID (no device class)", "name", trimmed);
        return true;
      }
      return false;
    });
    logger::Debug("Software device check result", "result", found);
  }
  // The class upper-cased holds the software class, itself upper-case.
  if (commonrules::ContainsIgnoreCase(entry.DeviceClass, constants::kSoftwareDeviceClass)) {
    logger::Debug("Checking PCI devices for software component", "pciList", server.GetPCIList());
    logger::Debug("Supported Devices", "SD", entry.SupportedDevices);
    found = hasPciDevice(entry, server);
  }
  if (!found) return fail("Unsupported device");
  return {};
}

CompatibilityResult CompatibilityChecks::check(const payload::ManifestEntry& entry,
                                               const payload::Inventory& inventory) const {
  CompatibilityResult rom = CheckForSupportedROMs(entry, inventory);
  if (!rom.IsCompatible) return rom;
  return CheckForSupportedDevices(entry, inventory);
}

HardwareValidationResult
MainHardwareValidator::ValidateHardwareCompatibility(const payload::ManifestEntry& entry,
                                                     const payload::Inventory& inventory,
                                                     const payload::ZoltraOptions&) const {
  return check(entry, inventory);
}

SoftwareValidationResult
MainSoftwareValidator::ValidateSoftwareCompatibility(const payload::ManifestEntry& entry,
                                                     const payload::Inventory& inventory,
                                                     const payload::ZoltraOptions&) const {
  return check(entry, inventory);
}

// ---- operating system ----

std::unique_ptr<OSValidator> OSValidatorFactory(const payload::HostOS& host) {
  const std::string type = payload::AsOSCoreInterface(&host)->GetOsType();
  if (type == constants::kOSTypeEsxi) return std::make_unique<VMwareOSValidator>();
  if (type == constants::kOSTypeLinux) return std::make_unique<LinuxOSValidator>();
  if (type == constants::kOSTypeWindows) return std::make_unique<WindowsOSValidator>();
  return std::make_unique<UnknownOSValidator>();
}

namespace {

OSValidationResult checkOSCompatibilityWith(const payload::ManifestEntry& entry,
                                            const payload::HostOS& host,
                                            const payload::OSCoreInterface& os,
                                            ComponentType type) {
  for (const auto& file : entry.Files) {
    if (file.Name.empty()) continue;
    if (!os.IsCompatibleWithOS(entry.SupportedOperatingSystems, file.Name)) continue;
    if (host.OsType == 25 && type == ComponentType::D) {
      auto [reason, ok] =
          VMwareOSValidator().CheckSoftwarePlatformsForESXi(&entry, file.Name, type, &host);
      if (!ok) return fail(kOSNotSupported);
    }
    return {};
  }
  return fail(kOSNotSupported);
}

}  // namespace

OSValidationResult checkOSCompatibility(const payload::ManifestEntry& entry,
                                        const payload::HostOS& host, ComponentType type) {
  return checkOSCompatibilityWith(entry, host, *payload::AsOSCoreInterface(&host), type);
}

OSValidationResult WindowsOSValidator::ValidateCompatibility(const payload::ManifestEntry& entry,
                                                             const payload::HostOS& host,
                                                             ComponentType type,
                                                             const payload::ZoltraOptions&) const {
  return checkOSCompatibility(entry, host, type);
}
OSValidationResult LinuxOSValidator::ValidateCompatibility(const payload::ManifestEntry& entry,
                                                           const payload::HostOS& host,
                                                           ComponentType type,
                                                           const payload::ZoltraOptions&) const {
  return checkOSCompatibility(entry, host, type);
}
OSValidationResult VMwareOSValidator::ValidateCompatibility(const payload::ManifestEntry& entry,
                                                            const payload::HostOS& host,
                                                            ComponentType type,
                                                            const payload::ZoltraOptions&) const {
  return checkOSCompatibility(entry, host, type);
}

OSValidationResult
UnknownOSValidator::ValidateCompatibility(const payload::ManifestEntry& entry,
                                          const payload::HostOS&, ComponentType type,
                                          const payload::ZoltraOptions& options) const {
  if (options.InstallationOptions.Software) return fail(kOSNotSupported);
  payload::HostOS substitute;
  substitute.OsName = "SLES";
  substitute.OsVersion = "15.1";
  substitute.OsType = 43;
  return checkOSCompatibility(entry, substitute, type);
}

std::pair<std::string, bool>
VMwareOSValidator::CheckSoftwarePlatformsForESXi(const payload::ManifestEntry* entry,
                                                 std::string_view fileName, ComponentType type,
                                                 const payload::HostOS* host) const {
  if (type != ComponentType::D || entry == nullptr || host == nullptr) return {"", true};
  const payload::ManifestFile* file = nullptr;
  for (const auto& candidate : entry->Files) {
    if (EqualFold(candidate.Name, fileName)) {
      file = &candidate;
      break;
    }
  }
  if (file == nullptr) return {"", true};
  if (file->SoftwarePlatforms.empty()) {
    logger::Debug("Skipping the software platform check for - " + file->Name);
    return {"", true};
  }
  const int64_t hostMajor = extractMajorVersion(host->OsVersion);
  for (const auto& raw : file->SoftwarePlatforms) {
    const std::string_view text = TrimSpace(raw.text);
    if (text.empty() || text.front() != '{') continue;
    auto platform = common::json::decode<PlatformVersion>(text);
    if (!platform.ok() || platform->Version.empty()) continue;
    const int64_t major = extractMajorVersion(platform->Version);
    if (major >= 0 && major == hostMajor &&
        compareVersionSimple(host->OsVersion, platform->Version) < 0) {
      std::string message(file->Name);
      message.append(" software platform info ")
          .append(platform->Version)
          .append(" not matched with host os version ")
          .append(host->OsVersion);
      logger::Info(message, "file", file->Name, "platform_version", platform->Version,
                   "host_version", host->OsVersion);
      return {std::string(kOSNotSupported), false};
    }
  }
  return {"", true};
}

int64_t extractMajorVersion(std::string_view version) {
  if (version.empty()) return -1;
  const std::string_view head = version.substr(0, version.find('.'));
  size_t digits = 0;
  while (digits < head.size() && head[digits] >= '0' && head[digits] <= '9') ++digits;
  const int64_t value = commonrules::leadingNumber(head);
  if (digits < head.size() && value <= 0) return -1;
  return value;
}

int compareVersionSimple(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view text) {
    std::vector<int64_t> out;
    if (text.empty()) return out;
    size_t start = 0;
    while (true) {
      const size_t dot = text.find('.', start);
      out.push_back(commonrules::leadingNumber(
          text.substr(start, dot == std::string_view::npos ? dot : dot - start)));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return out;
  };
  const auto left = parts(a);
  const auto right = parts(b);
  const size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

// ---- applicability ----

ApplicabilityMemo::Entry*
ApplicabilityMemo::find(const payload::ManifestEntry& entry,
                        const std::shared_ptr<const payload::PackagesInfo>& catalogue,
                        const payload::Inventory& inventory) {
  const auto& maps = inventory.ServerInventory.sharedDeviceMaps();
  if (!bound_) {
    bound_ = true;
    catalogue_ = catalogue;
    maps_ = maps;
    family_ = std::string(inventory.Bios.Family);
    if (catalogue_) lists_.resize(2 * catalogue_->Manifests.size());
  }
  if (!catalogue || catalogue != catalogue_ || !maps || maps != maps_ ||
      std::string_view(inventory.Bios.Family) != family_)
    return nullptr;
  // Only the catalogue's own entries, which the held catalogue keeps in place.
  const auto& bundles = catalogue->Manifests;
  for (size_t bundle = 0; bundle < bundles.size() && 2 * bundle + 1 < lists_.size(); ++bundle) {
    for (const bool prerequisites : {false, true}) {
      const auto& list = prerequisites ? bundles[bundle].Prerequisites : bundles[bundle].Manifest;
      if (list.empty() || &entry < list.data() || &entry >= list.data() + list.size()) continue;
      auto& entries = lists_[2 * bundle + (prerequisites ? 1 : 0)];
      if (entries.empty()) entries.resize(list.size());
      const auto at = static_cast<size_t>(&entry - list.data());
      return at < entries.size() ? &entries[at] : nullptr;
    }
  }
  return nullptr;
}

MainValidator::MainValidator()
    : Hardware(std::make_shared<MainHardwareValidator>()),
      Software(std::make_shared<MainSoftwareValidator>()), mainHardware_(Hardware),
      mainSoftware_(Software) {}

engine::ValidationVerdict MainValidator::ValidateProductApplicability(
    const payload::ManifestEntry& entry, const EngineOptionsView* engineOptions, bool prerequisite,
    const payload::Inventory& inventory, std::vector<std::string>& fileNames,
    ComponentType& componentType, const payload::ZoltraOptions& options) {
  // The reason is made into a text only for an entry winnowed out.
  const auto [reason, pass] = winnowingReason(entry, options, engineOptions, prerequisite, true);
  if (!pass) return {std::string(reason), false};
  ApplicabilityMemo::Entry* const memo =
      Memo != nullptr && Hardware == mainHardware_ && Software == mainSoftware_
          ? Memo->find(entry, Catalogue, inventory)
          : nullptr;
  if (memo == nullptr) {
    componentType = entry.GetComponentType();
  } else {
    if (!memo->type) memo->type = entry.GetComponentType();
    componentType = *memo->type;
  }
  // Read where it is kept, so that a reason is copied only into the verdict.
  CompatibilityResult unkept;
  const auto compatibility = [&](const auto& validate) -> const CompatibilityResult& {
    if (memo == nullptr) {
      unkept = validate();
      return unkept;
    }
    if (!memo->compatibility) {
      logger::LineRecorder recorder(memo->compatibilityLines);
      memo->compatibility = validate();
    } else {
      // A kept outcome stands in for a check whose only other output is its lines.
      logger::Replay(memo->compatibilityLines);
    }
    return *memo->compatibility;
  };
  if (!Component.CheckComponentExclusion(componentType, options, engineOptions)) {
    return {"Based on ExculdeComps Options provided", false};
  }
  const payload::HostOS& host = inventory.GetEffectiveOS();
  const payload::OSCoreInterface& os = systemOf(host);

  if (entry.IsSoftwareComponent()) {
    const std::string_view first = firstFileName(entry);
    const bool linuxPackage =
        endsWithIgnoringCase(first, ".rpm") || endsWithIgnoringCase(first, ".deb");
    const SoftwareValidationResult& software = compatibility(
        [&] { return Software->ValidateSoftwareCompatibility(entry, inventory, options); });
    if (!software.IsCompatible) return {software.Reason, false};
    if (linuxPackage) {
      OSValidationResult checked = validateOS(entry, host, os, componentType, options);
      if (!checked.IsCompatible) return {std::move(checked.Reason), false};
      std::vector<payload::ManifestFile> compatible;
      for (const auto& file : entry.Files) {
        if (file.IsCompatibleWithHostOS(&host)) compatible.push_back(file);
      }
      compatible = payload::FilterFilesByOSVersion(compatible, &host);
      if (compatible.empty()) return {std::string(kOSNotSupported), false};
      for (const auto& file : compatible) fileNames.emplace_back(file.Name);
      return {"", true};
    }
    fileNames.emplace_back(first);
    logger::Debug("Performing OS validation for software component", "file", first);
    OSValidationResult checked = validateOS(entry, host, os, componentType, options);
    if (!checked.IsCompatible) return {std::move(checked.Reason), false};
    return {"", true};
  }

  if (const std::string_view first = firstFileName(entry); !first.empty()) {
    fileNames.clear();
    fileNames.emplace_back(first);
  }
  OSValidationResult checked = validateOS(entry, host, os, componentType, options);
  if (!checked.IsCompatible) return {std::move(checked.Reason), false};
  const HardwareValidationResult& hardware = compatibility(
      [&] { return Hardware->ValidateHardwareCompatibility(entry, inventory, options); });
  if (!hardware.IsCompatible) return {hardware.Reason, false};
  return {"", true};
}

const payload::OSCoreInterface& MainValidator::systemOf(const payload::HostOS& host) {
  // The system follows from the host's name alone and reads the rest of the record in place.
  if (!system_ || systemHost_ != &host || systemName_ != std::string_view(host.OsName)) {
    system_ = payload::AsOSCoreInterface(&host);
    systemHost_ = &host;
    systemName_.assign(host.OsName);
  }
  return *system_;
}

std::shared_ptr<engine::ProductValidator> NewMainValidator() {
  return std::make_shared<MainValidator>();
}

}  // namespace solver::validation
