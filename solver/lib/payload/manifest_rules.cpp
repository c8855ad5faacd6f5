// Rules over catalogue entries and files: install types, file kinds, host fit and search by name.
#include <re2/re2.h>

#include <algorithm>

#include "lib/rules/common_rules.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/host_os.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::payload {
namespace {

using commonrules::ContainsCaseInsensitive;
using commonrules::EqualFold;
using commonrules::ToLower;
using commonrules::ToUpper;
using commonrules::TrimSpace;

// The suffixes are lower case: compared in place, the name needs no lower-cased copy.
bool endsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         EqualFold(name.substr(name.size() - suffix.size()), suffix);
}

const FirmwareImage* firstImage(const ManifestEntry& entry) {
  if (entry.Devices.Device.empty() || entry.Devices.Device.front().FirmwareImages.empty())
    return nullptr;
  return &entry.Devices.Device.front().FirmwareImages.front();
}

// Entries that both UEFI and the agent can apply: CD unless the first file is a Linux package.
constants::ComponentType cdRule(const ManifestEntry& entry) {
  if (entry.Files.empty() || entry.Files.front().Name.empty()) return constants::ComponentType::CD;
  const std::string_view name = entry.Files.front().Name;
  if (endsWithIgnoringCase(name, ".rpm") || endsWithIgnoringCase(name, ".deb"))
    return constants::ComponentType::D;
  return constants::ComponentType::CD;
}

// The string members of a file's software platforms.
std::vector<std::string> stringPlatforms(const ManifestFile& file) {
  std::vector<std::string> platforms;
  for (const auto& raw : file.SoftwarePlatforms) {
    const std::string_view text = TrimSpace(raw.text);
    if (text.empty() || text.front() != '"') continue;
    auto decoded = common::json::decode<std::string>(text);
    if (decoded.ok()) platforms.push_back(std::move(decoded).value());
  }
  return platforms;
}

bool linuxPackageRule(const OSCoreInterface& os, const HostOS* host, std::string_view kind) {
  const std::string osType = os.GetOsType();
  if (host == nullptr || osType == "unknown") return true;
  const auto extensions = os.GetOSComponentExtension();
  const std::string wanted = "." + std::string(kind);
  if (!extensions.empty() &&
      std::find(extensions.begin(), extensions.end(), wanted) == extensions.end())
    return false;
  return osType == "linux";
}

}  // namespace

// ---- ManifestFile ----

bool ManifestFile::IsRPMFile() const { return endsWithIgnoringCase(Name, ".rpm"); }
bool ManifestFile::IsDEBFile() const { return endsWithIgnoringCase(Name, ".deb"); }
bool ManifestFile::IsEXEFile() const { return endsWithIgnoringCase(Name, ".exe"); }
bool ManifestFile::IsFWPKGFile() const { return endsWithIgnoringCase(Name, ".fwpkg"); }
bool ManifestFile::IsVIBFile() const { return endsWithIgnoringCase(Name, ".vib"); }
bool ManifestFile::IsMSIFile() const { return endsWithIgnoringCase(Name, ".msi"); }

std::string ManifestFile::GetFileType() const {
  const std::string name = ToLower(Name);
  if (name.ends_with(".rpm")) return "RPM";
  if (name.ends_with(".deb")) return "DEB";
  if (name.ends_with(".exe")) return "EXE";
  if (name.ends_with(".fwpkg")) return "FWPKG";
  if (name.ends_with(".zip")) return "ZIP";
  return "Unknown";
}

std::string ManifestFile::ExtractVersionFromString() const {
  static const RE2 pattern("\\b(\\d+(?:\\.\\d+)*)\\b");
  std::string version;
  for (const std::string_view text : {std::string_view(Name), std::string_view(Version)}) {
    const std::string lower = ToLower(text);
    if (RE2::PartialMatch(lower, pattern, &version)) return version;
  }
  return {};
}

bool ManifestFile::IsCompatibleWithHostOS(const HostOS* host) const {
  const auto os = AsOSCoreInterface(host);
  const std::string osType = os->GetOsType();
  const std::string name = ToLower(Name);
  if (name.ends_with(".rpm")) return linuxPackageRule(*os, host, "rpm");
  if (name.ends_with(".deb")) return linuxPackageRule(*os, host, "deb");
  if (name.ends_with(".vib")) return osType == "esxi";
  if (name.ends_with(".exe") || name.ends_with(".msi")) return osType == "windows";
  const auto platforms = stringPlatforms(*this);
  if (platforms.empty()) return true;
  const std::string osName = host != nullptr ? ToLower(host->OsName) : std::string();
  const auto has = [&](std::string_view part) { return osName.find(part) != std::string::npos; };
  for (const auto& platform : platforms) {
    const std::string lower = ToLower(platform);
    if (lower.find("linux") != std::string::npos) {
      if (has("linux") || has("rhel") || has("ubuntu") || has("suse")) return true;
    } else if (lower.find("windows") != std::string::npos) {
      if (has("windows")) return true;
    } else if (lower.find("vmware") != std::string::npos) {
      if (has("vmware")) return true;
    }
  }
  return false;
}

// ---- ManifestEntry ----

bool ManifestEntry::IsFirmwareType() const {
  return ToLower(Type).find("firmware") != std::string::npos;
}

bool ManifestEntry::IsUEFIUpdatable() const {
  if (const FirmwareImage* image = firstImage(*this)) return image->UefiFlashable;
  return ContainsCaseInsensitive(UpdatableBy, "Uefi");
}

bool ManifestEntry::IsRuntimeAgentUpdatable() const {
  return ContainsCaseInsensitive(UpdatableBy, "RuntimeAgent");
}
bool ManifestEntry::IsBMCUpdatable() const { return ContainsCaseInsensitive(UpdatableBy, "Bmc"); }

FirmwareImageProperties ManifestEntry::GetFirmwareImageProperties() const {
  FirmwareImageProperties properties;
  if (const FirmwareImage* image = firstImage(*this)) {
    properties.DirectFlashOk = image->DirectFlashOk;
    properties.ResetRequired = image->ResetRequired;
    properties.SysPowerON = image->SysPowerON;
    properties.ServerPowerOff = image->ServerPowerOff;
    properties.IsZip = endsWithIgnoringCase(image->FileName, ".zip");
    properties.FileName = image->FileName;
  }
  return properties;
}

// Read in place, with no lower-cased copies or image record: every catalogue entry asks in each run
// of a solve.
constants::ComponentType ManifestEntry::GetComponentType() const {
  using constants::ComponentType;
  if (!commonrules::ContainsIgnoreCase(Type, "firmware")) return ComponentType::D;
  const bool uefi = IsUEFIUpdatable();
  const bool agent = IsRuntimeAgentUpdatable();
  FirmwareImageProperties image;
  if (const FirmwareImage* first = firstImage(*this)) {
    image.DirectFlashOk = first->DirectFlashOk;
    image.ResetRequired = first->ResetRequired;
    image.SysPowerON = first->SysPowerON;
    image.ServerPowerOff = first->ServerPowerOff;
    image.IsZip = endsWithIgnoringCase(first->FileName, ".zip");
  }
  ComponentType base = ComponentType::D;
  if (image.DirectFlashOk) {
    if (uefi && agent) {
      base = cdRule(*this);
    } else if (image.SysPowerON) {
      base = ComponentType::BPlus;
    } else if (image.ServerPowerOff) {
      base = ComponentType::BMinus;
    } else if (image.ResetRequired) {
      base = ComponentType::B;
    } else {
      base = ComponentType::A;
    }
  } else if (uefi) {
    base = agent ? cdRule(*this) : ComponentType::C;
  }
  if (base == ComponentType::D && image.IsZip) return ComponentType::C;
  return base;
}

bool ManifestEntry::IsOSValidationNeeded() const {
  return GetComponentType() == constants::ComponentType::D;
}

std::string ManifestEntry::GetUpdateType() const {
  for (const auto& file : Files) {
    if (!file.TypeOfChange.empty()) return std::string(file.TypeOfChange);
  }
  return "1";
}

std::vector<std::string> ManifestEntry::GetFileList() const {
  std::vector<std::string> names;
  for (const auto& file : Files) {
    if (!file.Name.empty()) names.emplace_back(file.Name);
  }
  return names;
}

bool ManifestEntry::HasEmptyFileList() const {
  return std::none_of(Files.begin(), Files.end(),
                      [](const ManifestFile& file) { return !file.Name.empty(); });
}

bool ManifestEntry::IsFWPKGv2Supported(const Capabilities& capabilities) const {
  return EqualFold(PackageFormat, "FWPKG-v2") && capabilities.UpdateFWPKG;
}

bool ManifestEntry::IsSoftwareComponent() const {
  return EqualFold(DeviceClass, constants::kSoftwareDeviceClass);
}
bool ManifestEntry::IsFirmwareComponent() const { return !IsSoftwareComponent(); }
bool ManifestEntry::IsMorvaComponent() const {
  return EqualFold(DeviceClass, constants::kMorvaDeviceClass);
}

bool ManifestEntry::MatchesDeviceGUID(std::string_view deviceGuid) const {
  return !DeviceClass.empty() && EqualFold(DeviceClass, deviceGuid);
}

bool ManifestEntry::ShouldWinnowInOfflineMode(std::string_view updateMode,
                                              bool softwareOption) const {
  return IsSoftwareComponent() && (EqualFold(updateMode, "Offline") || !softwareOption);
}

bool ManifestEntry::ShouldWinnowWhenFirmwareDisabled(bool firmwareOption) const {
  return !IsSoftwareComponent() && !firmwareOption;
}

bool ManifestEntry::ShouldWinnowInPrerequisites(bool processingPrerequisites) const {
  return processingPrerequisites && !IsMorvaComponent();
}

std::vector<std::string> ManifestEntry::PopulateTargetGUIDs() const {
  std::vector<std::string> targets;
  if (!Devices.Device.empty()) {
    for (const auto& device : Devices.Device) {
      if (!device.Target.empty()) targets.emplace_back(device.Target);
    }
    return targets;
  }
  for (const auto& file : Files) {
    for (const auto& target : file.TargetGUIDs) {
      if (!target.empty()) targets.emplace_back(target);
    }
  }
  return targets;
}

bool ManifestEntry::HasPCIDeviceGUID(const std::vector<std::string>& deviceGuids) const {
  if (SupportedDevices.empty()) return true;
  for (const auto& supported : SupportedDevices) {
    const std::string_view trimmed = TrimSpace(supported);
    if (!ToUpper(trimmed).starts_with(constants::kPciTargetPrefix)) continue;
    // Compared in place: the server's list is long and this runs for every catalogue entry.
    for (const auto& guid : deviceGuids) {
      if (EqualFold(TrimSpace(guid), trimmed)) return true;
    }
  }
  return false;
}

bool ManifestEntry::HasPCIDeviceGUIDInSet(
    const std::unordered_set<std::string>& upperDeviceGuids) const {
  if (SupportedDevices.empty()) return true;
  for (const auto& supported : SupportedDevices) {
    const std::string upper = ToUpper(TrimSpace(supported));
    if (upper.starts_with(constants::kPciTargetPrefix) && upperDeviceGuids.count(upper) != 0)
      return true;
  }
  return false;
}

std::vector<std::string> ManifestEntry::GetESXiSupportedVersions() const {
  std::vector<std::string> versions;
  for (const auto& file : Files) {
    std::string version = file.ExtractVersionFromString();
    if (!version.empty() &&
        std::find(versions.begin(), versions.end(), version) == versions.end()) {
      versions.push_back(std::move(version));
    }
  }
  return versions;
}

bool ManifestEntry::IsESXiVersionCompatible(std::string_view version) const {
  const auto versions = GetESXiSupportedVersions();
  if (versions.empty()) return true;
  for (const auto& offered : versions) {
    if (offered == version || offered.starts_with(version) || version.starts_with(offered))
      return true;
  }
  return false;
}

std::vector<ManifestFile> ManifestEntry::GetCompatibleFiles(const HostOS* host) const {
  std::vector<ManifestFile> files;
  for (const auto& file : Files) {
    if (file.IsCompatibleWithHostOS(host)) files.push_back(file);
  }
  return files;
}

std::string ManifestEntry::FindCompatibleFilename(std::string_view fileName,
                                                  const CommonPayloadInterface& request) const {
  const std::string lower = ToLower(fileName);
  if (!lower.ends_with(".rpm") && !lower.ends_with(".deb")) return std::string(fileName);
  const Inventory& inventory = request.GetInventory();
  const HostOS* host = inventory.RuntimeOS ? inventory.RuntimeOS.get() : &inventory.HostOS;
  for (const auto& file : Files) {
    if (file.IsCompatibleWithHostOS(host)) return std::string(file.Name);
  }
  return std::string(fileName);
}

// ---- free operations ----

int GetFileExtension(std::string_view fileName) {
  const std::string name = ToLower(fileName);
  if (name.ends_with(".fwpkg")) return 0;
  if (name.ends_with(".exe")) return 1;
  if (name.ends_with(".rpm")) return 2;
  if (name.ends_with(".zip")) return 3;
  if (name.ends_with(".deb")) return 4;
  return -1;
}

std::vector<ManifestFile> FilterFilesByOSVersion(std::span<const ManifestFile> files,
                                                 const HostOS* host) {
  if (host == nullptr) return {files.begin(), files.end()};
  const auto os = AsOSCoreInterface(host);
  const OSVersionInfo version = os->GetVersion();
  const std::string shortName = os->GetShortOSNameFromType();
  static const RE2 pattern("(?i)(rhel|sles)(\\d+)(sp|u)(\\d+)");
  std::vector<ManifestFile> kept;
  for (const auto& file : files) {
    if (file.Name.empty()) continue;
    if (ToLower(file.Name).find(".linux") != std::string::npos) {
      kept.push_back(file);
      continue;
    }
    std::string fileOs;
    int64_t fileMajor = 0;
    std::string separator;
    int64_t fileMinor = 0;
    if (!RE2::PartialMatch(std::string_view(file.Name), pattern, &fileOs, &fileMajor, &separator,
                           &fileMinor)) {
      kept.push_back(file);
      continue;
    }
    fileOs = ToLower(fileOs);
    if (!EqualFold(fileOs, shortName)) continue;  // another system's file: dropped quietly
    if (fileMajor == version.Major && fileMinor == version.Minor) {
      kept.push_back(file);
      continue;
    }
    logger::Info("File OS version mismatch", "fileName", file.Name, "fileOS", fileOs, "fileMajor",
                 fileMajor, "fileMinor", fileMinor, "hostMajor", version.Major, "hostMinor",
                 version.Minor);
  }
  return kept;
}

std::unique_ptr<Installable>
ManifestBundle::FindInstallableByFilename(std::string_view fileName) const {
  if (fileName.empty()) return nullptr;
  const std::string wanted = ToLower(fileName);
  for (const auto& entry : Manifest) {
    std::string matched;
    if (ToLower(entry.Name) == wanted) {
      matched = entry.Name;
    } else {
      for (const auto& file : entry.Files) {
        if (ToLower(file.Name) == wanted) {
          matched = file.Name;
          break;
        }
      }
    }
    if (matched.empty()) continue;
    auto installable = std::make_unique<Installable>();
    installable->ManifestEntry = entry;
    installable->ComponentName = entry.Name;
    installable->Name = entry.Name;
    installable->Filename = matched;
    if (!entry.SWKeys.empty()) installable->DeviceGuid = entry.SWKeys.front().Name;
    return installable;
  }
  return nullptr;
}

}  // namespace solver::payload
