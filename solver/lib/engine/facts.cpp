#include "lib/engine/facts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "lib/rules/common_rules.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/calculate_installset/populate.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/dependency/evaluators.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/host_os.hpp"

namespace solver::engine {

using commonrules::EqualFold;
using commonrules::ToLower;
using commonrules::TrimSpace;

namespace {

constexpr std::string_view kSecondMorvaDeviceClass = "956710EC-E185-42E0-8B67-649EED3B19FE";

std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    parts.push_back(
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since the epoch.
std::optional<int64_t> parseUtcTime(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  auto field = [&](size_t at, size_t len) -> std::optional<int> {
    int value = 0;
    const char* first = text.data() + at;
    auto [ptr, ec] = std::from_chars(first, first + len, value);
    if (ec != std::errc() || ptr != first + len) return std::nullopt;
    return value;
  };
  const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  // Days from the civil date (proleptic Gregorian).
  const int y = *year - (*month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned mp = static_cast<unsigned>((*month + 9) % 12);
  const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(*day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace

MorvaGeneration ParseMorvaGeneration(std::string_view name) {
  return commonrules::ParseMorvaGeneration(name);
}

bool HasKELDSWKey(std::string_view deviceClass, const std::vector<std::string>& keyNames) {
  if (!EqualFold(deviceClass, constants::kSoftwareDeviceClass)) return false;
  return constants::ContainsKELDSWKey(keyNames);
}

bool CanUpdateRunningKeld(const payload::Keld* keld, bool stale) {
  if (keld == nullptr || stale) return false;
  return EqualFold(keld->Mode, "AutoDeploy") || EqualFold(keld->Mode, "AutoDeployReboot");
}

bool IsMORVAInstallable(const payload::Installable* installable) {
  return installable != nullptr &&
         (EqualFold(installable->DeviceGuid, constants::kMorvaDeviceClass) ||
          EqualFold(installable->DeviceGuid, kSecondMorvaDeviceClass));
}

std::tuple<int64_t, int64_t, int64_t> parseOSVersion(std::string_view version, int64_t osType) {
  if (version.empty()) return {0, 0, 0};
  const auto parts = splitDots(version);
  if (payload::IsWindowsFamilyOSType(osType)) {
    const int64_t major = leadingNumber(parts[0]);
    const int64_t minor = parts.size() >= 2 ? leadingNumber(parts[1]) : 0;
    const int64_t build = parts.size() >= 3 ? leadingNumber(parts[2]) : (osType == 55 ? 17599 : 0);
    return {major, minor, build};
  }
  if (osType == 25 && parts.size() > 4) {
    return {leadingNumber(parts[0]), leadingNumber(parts[1]), leadingNumber(parts.back())};
  }
  return {leadingNumber(parts[0]), parts.size() >= 2 ? leadingNumber(parts[1]) : 0, 0};
}

// ---- controller ----

std::pair<std::string, std::string> MorvaUtils::GetMorvaTypeAndVersionFromInventory() const {
  if (request_ == nullptr) return {};
  const auto facts = calculate_installset::GetMorvaTypeAndVersionFromServerInventory(
      request_->GetInventory().ServerInventory);
  return {facts.name, facts.version.empty() ? facts.version : extractVersionNumber(facts.version)};
}

bool MorvaUtils::ShouldForceOfflineForUbuntu(std::string_view name,
                                             std::string_view version) const {
  if (name.empty() || version.empty()) return true;
  switch (ParseMorvaGeneration(name)) {
  case 1: return true;
  case 2: return compareVersion(version, "1.71") < 0;
  case 3: return compareVersion(version, "1.18.00") < 0;
  case 0: return true;
  default: return false;
  }
}

bool MorvaUtils::IsSecurityStateEnabled() const {
  if (request_ == nullptr) return false;
  return IsSecurityStateEnabled(GetMorvaTypeAndVersionFromInventory().first);
}

bool MorvaUtils::IsSecurityStateEnabled(std::string_view morvaName) const {
  if (request_ == nullptr) return false;
  const payload::SystemState& state = request_->GetSystemState();
  const MorvaGeneration generation = ParseMorvaGeneration(morvaName);
  if (state.StrictCACMode) return true;
  return !state.SecurityState.empty() &&
         ((generation != 1 && generation != 2) || state.HostAuthenticationMode);
}

// ---- agent ----

bool KeldUtils::IsKeldInfoAvailable() const {
  if (request_ == nullptr) return false;
  const payload::Keld& keld = request_->GetInventory().Keld;
  return !keld.Mode.empty() && !keld.ServiceState.empty();
}

bool KeldUtils::IsKeldStaleDataExists() const {
  if (request_ == nullptr) return false;
  const payload::Inventory& inventory = request_->GetInventory();
  const payload::Keld& keld = inventory.Keld;
  if (inventory.MorvaDateTime.empty()) return false;
  if (keld.LastUpdatedMorvaTimeStamp.empty()) {
    auto compared = versionid::CompareVersions(constants::kSoftwareDeviceClass, keld.ServiceVersion,
                                               "5.0.0.0", "", {}, "zip", {});
    return compared.ok() && *compared >= 0;
  }
  const auto now = parseUtcTime(inventory.MorvaDateTime);
  if (!now) return false;
  const auto last = parseUtcTime(keld.LastUpdatedMorvaTimeStamp);
  if (!last) return true;
  const double minutes = std::round(static_cast<double>(*now - *last) / 60.0);
  return minutes > static_cast<double>(keld.PollingIntervalInMinutes) + 2.0;
}

bool KeldUtils::AvailableKeldHasOnlineCapability() const {
  if (request_ == nullptr) return false;
  const payload::Keld& keld = request_->GetInventory().Keld;
  if (keld.Mode.empty() || keld.ServiceState.empty()) return false;
  const auto& manifests = request_->GetPackagesInfo().Manifests;
  if (manifests.empty()) return false;
  for (const auto& entry : manifests.front().Manifest) {
    // Only a software entry needs its key names listed.
    if (!EqualFold(entry.DeviceClass, constants::kSoftwareDeviceClass) ||
        std::none_of(entry.SWKeys.begin(), entry.SWKeys.end(),
                     [](const auto& key) { return constants::IsKELDSWKey(key.Name); }))
      continue;
    std::string version;
    for (const auto& file : entry.Files) {
      if (!file.Version.empty() && std::string_view(file.Version) > version) version = file.Version;
    }
    if (version.empty()) continue;
    std::string fileType = "rpm";
    for (const auto& file : entry.Files) {
      const size_t dot = file.Name.rfind('.');
      if (dot != std::string::npos) {
        fileType = file.Name.substr(dot + 1);
        break;
      }
    }
    auto compared = versionid::CompareVersions(constants::kSoftwareDeviceClass, version, "2.9.3.0",
                                               "", {}, fileType, {});
    if (!compared.ok()) {
      logger::Debug("Error comparing KELD versions", "version", version, "error",
                    compared.error().text());
      continue;
    }
    if (*compared >= 0) {
      logger::Info("Found Keld with online capability in manifest", "version", version,
                   "minRequired", "2.9.3.0");
      return true;
    }
  }
  return false;
}

void KeldUtils::CheckAndUpdateKeldCapability(ZOLTRAEngineOptions* options,
                                             const payload::CommonPayloadInterface* request) const {
  if (options == nullptr || request == nullptr) return;
  const payload::Keld& keld = request->GetInventory().Keld;
  const payload::InstallationOptions& installation =
      request->GetZoltraOptions().InstallationOptions;
  if (std::find(keld.Capabilities.begin(), keld.Capabilities.end(), "BundleRuntimeUpdate") !=
      keld.Capabilities.end()) {
    return;
  }
  if (ToLower(installation.UpdateType) == "offline") return;
  if (!options->IsOSInfoAvailable) return;
  if (!installation.Software && !request->GetExtraOptions().IncludeKeldForTypeDUpdates) return;
  if (!options->IsKeldInfoAvailable) return;
  const bool autoMode =
      EqualFold(keld.Mode, "AutoDeploy") || EqualFold(keld.Mode, "AutoDeployReboot");
  if (!autoMode || !EqualFold(keld.ServiceState, "Running")) return;
  if (!KeldUtils(request).AvailableKeldHasOnlineCapability()) return;
  options->ExcludeRuntimeAgentUpdatable = false;
  options->UpdateMode = "online";
  options->KeldBundleHasOnlineCapability = true;
}

// ---- operating system and platform ----

bool OSUtils::IsOSInfoAvailable() const {
  if (request_ == nullptr) return false;
  const payload::HostOS& host = request_->GetInventory().HostOS;
  return !host.OsName.empty() && host.OsType != 0 && !host.OsVersion.empty();
}

bool OSUtils::IsOSSupported() const {
  if (request_ == nullptr) return false;
  const payload::Inventory& inventory = request_->GetInventory();
  const payload::HostOS& host = inventory.HostOS;
  logger::Info("Host OS Info", "name", host.OsName, "type", host.OsType, "version", host.OsVersion);
  if (host.OsName.empty() || host.OsType == 0) {
    logger::Info("OS info not available", "name", host.OsName, "type", host.OsType);
    return true;
  }
  const payload::ExtraOptions& extra = request_->GetExtraOptions();
  if (extra.SupportedOSInfo.empty()) {
    logger::Info("No supported OS list provided, OS is unsupported");
    return false;
  }
  std::vector<const payload::SupportedOSInfo*> entries;
  if (!extra.PlatformToOSMapping.empty()) {
    const std::string platform(TrimSpace(inventory.Bios.Family));
    std::vector<int64_t> allowed;
    if (auto found = extra.PlatformToOSMapping.find(platform);
        found != extra.PlatformToOSMapping.end()) {
      allowed = found->second;
    }
    for (const auto& entry : extra.SupportedOSInfo) {
      if (std::find(allowed.begin(), allowed.end(), entry.Id) != allowed.end())
        entries.push_back(&entry);
    }
    logger::Debug("Filtered SupportedOSInfo by PlatformToOSMapping", "platform", platform,
                  "allowedIds", allowed, "filteredCount", entries.size());
    if (entries.empty()) {
      logger::Info("No supported OS entries for this platform, OS is unsupported");
      return false;
    }
  } else {
    for (const auto& entry : extra.SupportedOSInfo) entries.push_back(&entry);
  }
  std::string word = payload::ShortOSNameFromType(host.OsType);
  if (host.OsName.find("SLED") != std::string::npos) word = host.OsName;
  const std::string lowerWord = ToLower(word);
  const auto [major, minor, build] = parseOSVersion(host.OsVersion, host.OsType);
  for (const auto* entry : entries) {
    if (lowerWord.find(ToLower(entry->OsShortName)) == std::string::npos) continue;
    if (lowerWord.find("win") != std::string::npos ||
        lowerWord.find("azure") != std::string::npos) {
      const int64_t minimum = entry->MinimumBuild ? leadingNumber(*entry->MinimumBuild) : 0;
      const int64_t maximum = entry->MaximumBuild ? leadingNumber(*entry->MaximumBuild) : 0;
      if (major == leadingNumber(entry->Major) && minor == leadingNumber(entry->Minor) &&
          minimum > 0 && build >= minimum &&
          (!entry->MaximumBuild || maximum == 0 || maximum >= build)) {
        return true;
      }
    } else if (lowerWord.find("rhel") != std::string::npos ||
               lowerWord.find("sles") != std::string::npos ||
               lowerWord.find("vmw") != std::string::npos ||
               lowerWord.find("ubuntu") != std::string::npos) {
      if (major == leadingNumber(entry->Major)) return true;
    }
  }
  return false;
}

void OSUtils::InitRuntimeOS() {
  if (request_ == nullptr) return;
  payload::HostOS copy;
  ChangeInventory(*request_, [&copy](payload::InventoryChanges& inventory) {
    inventory.RuntimeOS() = std::make_shared<payload::HostOS>(inventory.Read().HostOS);
    copy = *inventory.RuntimeOS();
  });
  logger::Debug("RuntimeOS initialized from HostOS", "name", copy.OsName, "type", copy.OsType,
                "version", copy.OsVersion);
}

void OSUtils::SetOfflineRuntimeOS() {
  if (request_ == nullptr) return;
  ChangeInventory(*request_, [](payload::InventoryChanges& inventory) {
    auto& runtime = inventory.RuntimeOS();
    if (!runtime) runtime = std::make_shared<payload::HostOS>();
    runtime->OsType = 43;
    runtime->OsVersion = "15.1";
    runtime->OsName = "SLES";
  });
  logger::Info("RuntimeOS set to offline values", "name", "SLES");
}

bool PlatformUtils::IsPlatformSupported() const {
  if (request_ == nullptr) return false;
  const payload::Text& family = request_->GetInventory().Bios.Family;
  if (family.empty()) return false;
  const auto& platforms = request_->GetExtraOptions().SupportedPlatforms;
  if (platforms.empty()) return true;
  return std::find(platforms.begin(), platforms.end(), family) != platforms.end();
}

int64_t CheckUbuntuFipsDebComponents(
    ZOLTRAEngineOptions* options,
    const std::vector<std::shared_ptr<payload::Installable>>& typeDSequence,
    const registry::RegistryInterface* registry,
    const std::unordered_set<std::string>& exclusionMap) {
  if (options == nullptr || registry == nullptr || !options->UbuntuForcedOffline) return 0;
  if (options->IsSecurityStateEnabled && !typeDSequence.empty()) {
    options->IsOSSupported = false;
    options->AddErrorFromMap(kGenericErrors, "UNSUPPORTED_OS");
    logger::Debug(
        "UNSUPPORTED_OS set: Ubuntu forced offline due to Morva compatibility, FIPS requires online");
    return 0;
  }
  registry->VisitInstallables([&](const registry::InstallableRef& installable) {
    if (!installable || !installable->IsSelected) return true;
    const std::string lower = ToLower(installable->Filename);
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".deb") != 0) return true;
    if (exclusionMap.count(lower) != 0) return true;
    logger::Debug("Found .deb component", "filename", installable->Filename);
    options->IsOSSupported = false;
    options->AddErrorFromMap(kGenericErrors, "UNSUPPORTED_OS");
    logger::Debug(
        "UNSUPPORTED_OS set: Ubuntu forced offline due to Morva compatibility, .deb components present");
    return false;
  });
  return 0;
}

}  // namespace solver::engine
