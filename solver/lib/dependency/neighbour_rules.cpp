#include "lib/dependency/neighbour_rules.hpp"

#include <rapidjson/document.h>

#include <charconv>

#include "lib/core/registry/text_fold.hpp"
#include "lib/core/versionid/version_id.hpp"
#include "lib/logger/logger.hpp"

namespace solver::dependency::rules {

namespace text = registry::text;

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

enum class OsFamily { Windows, Linux, VMware, None };

OsFamily familyOf(const payload::HostOS* host) {
  if (host == nullptr) return OsFamily::None;
  const std::string name = text::toLower(host->OsName);
  if (containsAny(name, {"windows", "azure"})) return OsFamily::Windows;
  if (containsAny(name, {"linux", "ubuntu", "redhat", "rhel", "centos", "suse", "sles", "debian"})) {
    return OsFamily::Linux;
  }
  if (containsAny(name, {"esxi", "vmware"})) return OsFamily::VMware;
  return OsFamily::None;
}

std::vector<std::string> componentExtensions(OsFamily family, const payload::HostOS* host) {
  switch (family) {
    case OsFamily::Windows:
      return {".exe"};
    case OsFamily::Linux:
      return containsAny(text::toLower(host->OsName), {"ubuntu", "debian"}) ? std::vector<std::string>{".deb"}
                                                                              : std::vector<std::string>{".rpm"};
    case OsFamily::VMware:
      return {".zip", ".fwpkg"};
    case OsFamily::None:
      break;
  }
  if (host != nullptr && host->OsType == 43) return {".rpm"};
  return {};
}

// Leading decimal digits of a trimmed part; 0 when it starts with anything else.
int64_t leadingNumber(std::string_view part) {
  part = text::trim(part);
  int64_t value = 0;
  std::from_chars(part.data(), part.data() + part.size(), value);
  return value < 0 ? 0 : value;
}

std::array<int64_t, 3> hostVersion(const payload::HostOS& host) {
  std::array<int64_t, 3> out{0, 0, 0};
  std::string_view rest = host.OsVersion;
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t dot = rest.find('.');
    out[i] = leadingNumber(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return out;
}

bool windowsCheck(const payload::HostOS& host, std::string_view version, std::string_view osName,
                  std::string_view filename) {
  const bool azure = host.OsType == 63 || host.OsType == 64;
  if (text::toLower(osName).find(azure ? "azure" : "windows") == std::string::npos) return false;
  if (!endsWith(text::toLower(filename), ".exe")) return false;
  const auto [major, minor, build, maxBuild] = ParseVersionString(version);
  if (host.OsType >= 55 && build == 0) return false;
  const auto own = hostVersion(host);
  if (own[0] != major || own[1] != minor) return false;
  if (build == 0) return true;
  const int64_t hostBuild = own[2];
  if (hostBuild == 0 || build > hostBuild) return false;
  if (maxBuild != 0) return maxBuild >= hostBuild;
  if (azure) return build == 25398 && hostBuild >= 25398;
  if (hostBuild >= 25399) return build == 25399;
  if (hostBuild >= 20317) return build == 20317;
  if (hostBuild >= 19000) return false;
  if (hostBuild >= 17600) return build == 17600;
  if (hostBuild >= 14393) return build == 14393;
  return false;
}

bool linuxCheck(const payload::HostOS& host, std::string_view version, std::string_view osName,
                std::string_view filename) {
  const std::string word = host.OsType == 40 ? "rhel" : host.OsType == 43 ? "sles" : host.OsType == 45 ? "ubuntu" : "UnKnown";
  logger::Debug("Host OS compatibility check", "hostOSType", word, "hostOSVersion", host.OsVersion, "supportedOSName",
                osName, "fileName", filename);
  const std::string supported = text::toLower(osName);
  bool matches = false;
  if (word != "UnKnown" && supported.find("linux") != std::string::npos) matches = true;
  if (word == "rhel" && containsAny(supported, {"rhel", "redhat"})) matches = true;
  if (word == "sles" && containsAny(supported, {"sles", "suse"})) {
    logger::Debug("Host OS type matches supported OS", "hostOSType", word, "supportedOS", osName);
    matches = true;
  }
  if (word == "ubuntu" && supported.find("ubuntu") != std::string::npos) matches = true;
  if (!matches) return false;
  if (ParseVersionString(version)[0] != hostVersion(host)[0]) return false;
  const std::string file = text::toLower(filename);
  if (word == "ubuntu") return endsWith(file, ".deb") || endsWith(file, ".fwpkg");
  return endsWith(file, ".rpm") || endsWith(file, ".fwpkg");
}

bool vmwareCheck(const payload::HostOS& host, std::string_view version, std::string_view osName,
                 std::string_view filename) {
  if (host.OsType != 25) return false;
  if (text::toLower(osName).find("vmware") == std::string::npos) return false;
  const std::string file = text::toLower(filename);
  if (!endsWith(file, ".fwpkg") && !endsWith(file, ".zip")) return false;
  const auto parsed = ParseVersionString(version);
  const auto own = hostVersion(host);
  return parsed[0] == own[0] && parsed[1] == own[1];
}

std::vector<std::string> stringPlatforms(const std::vector<payload::RawJson>& platforms) {
  std::vector<std::string> out;
  for (const payload::RawJson& raw : platforms) {
    rapidjson::Document document;
    document.Parse(raw.text.c_str(), raw.text.size());
    if (!document.HasParseError() && document.IsString()) out.emplace_back(document.GetString());
  }
  return out;
}

}  // namespace

bool EvaluateVersionCondition(std::string_view deviceClass, std::string_view condition, std::string_view installed,
                              std::string_view required, std::string_view extension,
                              const std::vector<std::string>& targets, std::string_view romFamily) {
  if (required == "*") {
    logger::Debug("EvaluateVersionCondition: Required version is wildcard '*', condition satisfied");
    return true;
  }
  auto compared = versionid::CompareVersions(deviceClass, installed, required, romFamily, targets, extension, {});
  if (!compared) {
    logger::Error("EvaluateVersionCondition: Version comparison failed", "error", compared.error());
    return false;
  }
  const int result = *compared;
  const std::string relation = text::toUpper(condition);
  if (relation == "EQ") {
    logger::Debug("EvaluateVersionCondition: EQ check", "installedVersion", installed, "requiredVersion", required,
                  "result", result);
    return result == 0;
  }
  if (relation == "GTE") {
    logger::Debug("EvaluateVersionCondition: GTE check", "installedVersion", installed, "requiredVersion", required,
                  "result", result);
    return result >= 0;
  }
  if (relation == "LTE") {
    logger::Debug("EvaluateVersionCondition: LTE check", "installedVersion", installed, "requiredVersion", required,
                  "result", result);
    return result <= 0;
  }
  logger::Warn("EvaluateVersionCondition: Unknown condition type, defaulting to true", "condition", condition);
  return true;
}

bool IsDriveFWPkgComponent(std::string_view filename, const std::vector<std::string>& keys) {
  if (!endsWith(text::toLower(filename), ".fwpkg")) return false;
  for (const std::string& key : keys) {
    const std::string upper = text::toUpper(key);
    if (containsAny(upper, {"FIRMWARE:SD:SATA", "FIRMWARE:SD:SAS", "FIRMWARE:SD:NVME"})) return true;
  }
  return false;
}

std::unordered_set<std::string> GetComponentMapFromLists(const std::vector<std::string>& names) {
  std::unordered_set<std::string> out;
  for (const std::string& name : names) {
    if (!name.empty()) out.insert(text::toLower(text::trim(name)));
  }
  return out;
}

bool IsComponentInMap(std::string_view name, const std::unordered_set<std::string>& set) {
  if (name.empty() || set.empty()) return false;
  return set.count(text::toLower(text::trim(name))) != 0;
}

bool IsBroadcomWindowsEXE(const payload::Installable& installable) {
  if (!endsWith(text::toLower(installable.Filename), ".exe")) return false;
  for (const payload::SWKeyEntry& key : installable.ManifestEntry->SWKeys) {
    if (text::equalFold(key.Name, "BcmNicFwUpg.exe") || text::equalFold(key.Name, "bcmefwupg.exe")) return true;
  }
  return false;
}

std::array<int64_t, 4> ParseVersionString(std::string_view version) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::array<int64_t, 4> out{0, 0, 0, 0};
  if (parts.size() > 4) return out;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    int64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    out[i] = (error == std::errc() && end == part.data() + part.size() && !part.empty()) ? value : 0;
  }
  return out;
}

bool IsCompatibleWithHostOS(const payload::ManifestFile& file, const payload::HostOS* host) {
  const OsFamily family = familyOf(host);
  const std::string extension = text::toLower(text::dottedExtension(file.Name));
  auto linuxPackage = [&](std::string_view kind) {
    if (family == OsFamily::None) return true;
    const auto extensions = componentExtensions(family, host);
    const std::string wanted = "." + std::string(kind);
    if (!extensions.empty() && std::find(extensions.begin(), extensions.end(), wanted) == extensions.end()) return false;
    return family == OsFamily::Linux;
  };
  if (extension == ".rpm") return linuxPackage("rpm");
  if (extension == ".deb") return linuxPackage("deb");
  if (extension == ".vib") return family == OsFamily::VMware;
  if (extension == ".exe" || extension == ".msi") return family == OsFamily::Windows;
  const auto platforms = stringPlatforms(file.SoftwarePlatforms);
  if (platforms.empty()) return true;
  const std::string osName = host == nullptr ? std::string() : text::toLower(host->OsName);
  for (const std::string& platform : platforms) {
    const std::string lower = text::toLower(platform);
    if (lower.find("linux") != std::string::npos) {
      if (containsAny(osName, {"linux", "rhel", "ubuntu", "suse"})) return true;
    } else if (lower.find("windows") != std::string::npos) {
      if (osName.find("windows") != std::string::npos) return true;
    } else if (lower.find("vmware") != std::string::npos) {
      if (osName.find("vmware") != std::string::npos) return true;
    }
  }
  return false;
}

bool IsCompatibleWithOS(const payload::HostOS* host, const std::vector<payload::SupportedOS>& supported,
                        std::string_view filename) {
  const OsFamily family = familyOf(host);
  if (family == OsFamily::None) return false;
  for (const payload::SupportedOS& os : supported) {
    for (const std::string& version : os.Version) {
      const bool holds = family == OsFamily::Windows ? windowsCheck(*host, version, os.OS, filename)
                         : family == OsFamily::Linux ? linuxCheck(*host, version, os.OS, filename)
                                                     : vmwareCheck(*host, version, os.OS, filename);
      if (holds) return true;
    }
  }
  return false;
}

std::string GetComponentTypeName(const payload::ManifestEntry& entry) {
  if (text::toLower(entry.Type).find("firmware") == std::string::npos) return "D";
  const payload::FirmwareImage* image = nullptr;
  if (!entry.Devices.Device.empty() && !entry.Devices.Device.front().FirmwareImages.empty()) {
    image = &entry.Devices.Device.front().FirmwareImages.front();
  }
  const bool uefi = image != nullptr ? image->UefiFlashable : text::listContainsFold(entry.UpdatableBy, "Uefi");
  const bool agent = text::listContainsFold(entry.UpdatableBy, "RuntimeAgent");
  const payload::FirmwareImage none;
  const payload::FirmwareImage& first = image != nullptr ? *image : none;
  auto cdRule = [&entry]() -> std::string {
    if (entry.Files.empty() || entry.Files.front().Name.empty()) return "CD";
    const std::string name = text::toLower(entry.Files.front().Name);
    return (endsWith(name, ".rpm") || endsWith(name, ".deb")) ? "D" : "CD";
  };
  std::string type;
  if (first.DirectFlashOk) {
    type = (uefi && agent) ? cdRule() : first.SysPowerON ? "B+" : first.ServerPowerOff ? "B-" : first.ResetRequired ? "B" : "A";
  } else {
    type = uefi ? (agent ? cdRule() : "C") : "D";
  }
  if (type == "D" && endsWith(text::toLower(first.FileName), ".zip")) return "C";
  return type;
}

}  // namespace solver::dependency::rules
