/*
 * Wraps a host's reported operating system in a variant that decides whether a package's
 * supported-OS entries and file name fit that host. AsOSCoreInterface picks the variant from words
 * in OsName, while the checks inside a variant mostly go by the numeric OsType, so both fields
 * matter. A compatibility query walks the supported entries and hands each version to the
 * variant's versionCheck, which compares family, version and file extension. Version texts are
 * read in two ways: strictly for catalogue entries and leniently for the host's own OsVersion. The
 * variants keep a pointer to the host and read it afresh on each call.
 */
#include "lib/payload/host_os.hpp"

#include <charconv>

#include "lib/rules/common_rules.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::payload {
namespace {

// A list of operating systems logged as the log gives a vector of them, built only when logged.
struct OSListLog {
  // Borrowed, not copied: the entries must still exist when ToLogValue walks them.
  std::span<const SupportedOS> list;
};

logger::LogValue ToLogValue(const OSListLog& log) {
  std::vector<logger::LogValue> items;
  items.reserve(log.list.size());
  for (const auto& os : log.list) items.push_back(logger::MakeLogValue(os));
  return logger::LogValue::Array(std::move(items));
}

using commonrules::ToLower;
using commonrules::TrimSpace;

// Case-sensitive, so callers lower both sides first. An empty part is found in any text.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A template so that it takes both the variants' word vectors and the initializer lists of
// containsAny. An empty list matches nothing.
template <class Parts> bool containsAnyOf(std::string_view text, const Parts& parts) {
  for (auto part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  return containsAnyOf(text, parts);
}

// Gives at least one part, and keeps empty ones: "" becomes {""} and "8." becomes {"8", ""}.
std::vector<std::string> splitDots(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    parts.emplace_back(
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A whole part as a decimal integer with an optional sign; 0 when it does not convert.
int64_t wholeNumber(std::string_view part) {
  // std::from_chars reads a leading minus but not a plus, so the plus is dropped here. The second
  // sign test keeps "+-5" from being read as -5.
  if (!part.empty() && part.front() == '+') {
    part.remove_prefix(1);
    if (!part.empty() && (part.front() == '-' || part.front() == '+')) return 0;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The number must fill the part: "7 U2" gives 0 here, where leadingNumber gives 7. A value too
  // large for int64_t also gives 0.
  return error == std::errc() && end == part.data() + part.size() && !part.empty() ? value : 0;
}

// The leading digits of a trimmed part; 0 when it starts with anything else.
int64_t leadingNumber(std::string_view part) {
  part = TrimSpace(part);
  size_t digits = 0;
  while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
  int64_t value = 0;
  // With no leading digits the range is empty and from_chars reports an error, which becomes 0, as
  // does an overflow.
  const auto [end, error] = std::from_chars(part.data(), part.data() + digits, value);
  (void)end;
  return error == std::errc() ? value : 0;
}

// Holds what the variants share: access to the host's fields, the walk over supported entries and
// the name match. A subclass supplies versionCheck and the two word lists.
class HostVariant : public OSCoreInterface {
 public:
  explicit HostVariant(const HostOS* host, std::shared_ptr<const HostOS> owned = nullptr)
      : owned_(std::move(owned)), host_(host) {}

  std::string_view GetOSName() const override { return host_->OsName; }
  std::string_view GetOSSysDescription() const override { return host_->OsSysDescription; }
  int64_t GetOSTypeInt() const override { return host_->OsType; }
  std::array<int64_t, 4> ParseVersionString(std::string_view text) const override {
    return payload::ParseVersionString(text);
  }

  // The first version of any entry that passes versionCheck decides. An empty list, or an entry
  // without versions, is not compatible.
  bool IsCompatibleWithOS(std::span<const SupportedOS> supported,
                          std::string_view fileName) const override {
    for (const auto& os : supported) {
      for (const auto& version : os.Version) {
        if (versionCheck(version, os.OS, fileName)) return true;
      }
    }
    return false;
  }

  // Names match when either contains the other, ignoring case, so an empty name matches. Failing
  // that, a host name with a family word accepts any name with an accepted word: host "Windows
  // Server 2019" and name "Azure Stack HCI" share no text, but "windows" and "azure" make them
  // match.
  bool IsOSNameMatch(std::string_view name) const override {
    const std::string host = ToLower(host_->OsName);
    const std::string wanted = ToLower(name);
    if (contains(host, wanted) || contains(wanted, host)) return true;
    if (!containsAnyOf(host, familyWords())) return false;
    return containsAnyOf(wanted, acceptedWords());
  }

 protected:
  virtual bool versionCheck(std::string_view version, std::string_view osName,
                            std::string_view fileName) const = 0;
  virtual const std::vector<std::string_view>& familyWords() const = 0;
  virtual const std::vector<std::string_view>& acceptedWords() const = 0;

  // Major and minor from the host's OsVersion; the third part is the build.
  std::array<int64_t, 3> hostNumbers() const {
    std::array<int64_t, 3> numbers{0, 0, 0};
    const auto parts = splitDots(host_->OsVersion);
    // Parts past the third are ignored, so "10.0.20348.1" gives {10, 0, 20348}; missing parts stay
    // 0.
    for (size_t i = 0; i < parts.size() && i < 3; ++i) numbers[i] = leadingNumber(parts[i]);
    return numbers;
  }

  // Set only when the variant has to keep its own HostOS alive, as for a null host; otherwise
  // null.
  std::shared_ptr<const HostOS> owned_;
  // Points at the caller's HostOS unless owned_ is set, so that object must outlive the variant.
  const HostOS* host_;
};

class WindowsOS final : public HostVariant {
 public:
  using HostVariant::HostVariant;
  std::vector<std::string> GetOSComponentExtension() const override { return {".exe"}; }
  std::string GetOsType() const override { return "windows"; }
  // Any type other than 63 and 64 is "windows" here, even one that ShortOSNameFromType calls
  // "UnKnown", because the variant was chosen by name.
  std::string GetShortOSNameFromType() const override {
    return host_->OsType == 63 || host_->OsType == 64 ? "azure" : "windows";
  }
  OSVersionInfo GetVersion() const override {
    const auto numbers = hostNumbers();
    return OSVersionInfo{numbers[0], numbers[1], numbers[2], numbers[2], numbers[2]};
  }
  // Same search and result as the base method, repeated so that the query and the matching entry
  // can be logged.
  bool IsCompatibleWithOS(std::span<const SupportedOS> supported,
                          std::string_view fileName) const override {
    logger::Info("WindowsOS IsCompatibleWithOS", "supportedOSList", OSListLog{supported},
                 "fileName", fileName);
    for (const auto& os : supported) {
      for (const auto& version : os.Version) {
        if (versionCheck(version, os.OS, fileName)) {
          logger::Info("WindowsOS IsCompatibleWithOS match found", "version", version, "osName",
                       os.OS, "fileName", fileName);
          return true;
        }
      }
    }
    return false;
  }

 protected:
  // The tests run from family and extension to major and minor, and then to the build, where an
  // entry's third part is a minimum and its fourth an optional maximum.
  bool versionCheck(std::string_view version, std::string_view osName,
                    std::string_view fileName) const override {
    const bool azure = host_->OsType == 63 || host_->OsType == 64;
    const std::string_view family = azure ? "azure" : "windows";
    if (!contains(ToLower(osName), family)) return false;
    if (!ToLower(fileName).ends_with(".exe")) return false;
    const auto [major, minor, build, maxBuild] = payload::ParseVersionString(version);
    // Newer Windows types name their build: a version without one never matches them.
    if (host_->OsType >= 55 && build == 0) return false;
    const OSVersionInfo host = GetVersion();
    if (host.Major != major || host.Minor != minor) return false;
    // Reached only by types below 55: an entry without a build accepts every build of that major
    // and minor version.
    if (build == 0) return true;
    const int64_t hostBuild = host.Build;
    // A host that reports no build cannot satisfy an entry that names one.
    if (hostBuild == 0 || build > hostBuild) return false;
    // An explicit maximum settles it, with both ends included: "10.0.17600.18000" accepts host
    // builds 17600 to 18000 and skips the fixed steps below.
    if (maxBuild != 0) return maxBuild >= hostBuild;
    if (azure) return build == 25398 && hostBuild >= 25398;
    // Without a maximum, the entry must name the start of the band the host build falls in, not
    // just any lower build. Host build 20348 falls in the band from 20317, so "10.0.20317" matches
    // and "10.0.17600" does not. Host builds from 19000 to 20316, or below 14393, match only
    // through a maximum.
    int64_t required = 0;
    if (hostBuild >= 25399) {
      required = 25399;
    } else if (hostBuild >= 20317) {
      required = 20317;
    } else if (hostBuild >= 19000) {
      return false;
    } else if (hostBuild >= 17600) {
      required = 17600;
    } else if (hostBuild >= 14393) {
      required = 14393;
    } else {
      return false;
    }
    return build == required;
  }
  const std::vector<std::string_view>& familyWords() const override {
    static const std::vector<std::string_view> kWords = {"windows", "azure"};
    return kWords;
  }
  const std::vector<std::string_view>& acceptedWords() const override {
    static const std::vector<std::string_view> kWords = {"windows", "azure", "win"};
    return kWords;
  }
};

class LinuxOS final : public HostVariant {
 public:
  using HostVariant::HostVariant;
  // Goes by the name rather than OsType, so a Debian host gets .deb although distribution() has no
  // case for it.
  std::vector<std::string> GetOSComponentExtension() const override {
    const std::string name = ToLower(host_->OsName);
    if (contains(name, "ubuntu") || contains(name, "debian")) return {".deb"};
    return {".rpm"};
  }
  std::string GetOsType() const override { return "linux"; }
  std::string GetShortOSNameFromType() const override { return distribution(); }
  OSVersionInfo GetVersion() const override {
    const auto numbers = hostNumbers();
    return OSVersionInfo{numbers[0], numbers[1], 0, 0, 0};
  }

 protected:
  // The result steers versionCheck, which compares it with these exact spellings, "UnKnown"
  // included.
  std::string distribution() const {
    switch (host_->OsType) {
    case 40: return "rhel";
    case 43: return "sles";
    case 45: return "ubuntu";
    default: return "UnKnown";
    }
  }
  bool versionCheck(std::string_view version, std::string_view osName,
                    std::string_view fileName) const override {
    const std::string hostType = distribution();
    logger::Debug("Host OS compatibility check", "hostOSType", hostType, "hostOSVersion",
                  host_->OsVersion, "supportedOSName", osName, "fileName", fileName);
    const std::string supported = ToLower(osName);
    bool typeMatches = false;
    // Must come before the "linux" test, which would otherwise accept a host whose distribution is
    // not recognised.
    if (hostType == "UnKnown") return false;
    // The general word is enough by itself. "Red Hat Enterprise Linux" gets in this way, since
    // with its space it contains neither "rhel" nor "redhat".
    if (contains(supported, "linux")) typeMatches = true;
    if (!typeMatches && hostType == "rhel")
      typeMatches = containsAny(supported, {"rhel", "redhat"});
    if (!typeMatches && hostType == "sles" && containsAny(supported, {"sles", "suse"})) {
      logger::Debug("Host OS type matches supported OS", "hostOSType", hostType, "supportedOS",
                    osName);
      typeMatches = true;
    }
    if (!typeMatches && hostType == "ubuntu") typeMatches = contains(supported, "ubuntu");
    if (!typeMatches) return false;
    // Only the major version counts: an entry "8.6" fits a host at "8.9". An entry whose first
    // part is not a whole number reads as 0.
    if (payload::ParseVersionString(version)[0] != GetVersion().Major) return false;
    const std::string file = ToLower(fileName);
    // .fwpkg is accepted besides the native package format, though GetOSComponentExtension lists
    // only the native one.
    if (hostType == "ubuntu") return file.ends_with(".deb") || file.ends_with(".fwpkg");
    return file.ends_with(".rpm") || file.ends_with(".fwpkg");
  }
  const std::vector<std::string_view>& familyWords() const override {
    static const std::vector<std::string_view> kWords = {"linux"};
    return kWords;
  }
  const std::vector<std::string_view>& acceptedWords() const override {
    static const std::vector<std::string_view> kWords = {"linux",  "ubuntu", "redhat",
                                                         "centos", "suse",   "debian"};
    return kWords;
  }
};

class VMwareOS final : public HostVariant {
 public:
  using HostVariant::HostVariant;
  std::vector<std::string> GetOSComponentExtension() const override { return {".zip", ".fwpkg"}; }
  std::string GetOsType() const override { return "esxi"; }
  std::string GetShortOSNameFromType() const override {
    return host_->OsType == 25 ? "vmware" : "UnKnown";
  }
  OSVersionInfo GetVersion() const override {
    const auto numbers = hostNumbers();
    return OSVersionInfo{numbers[0], numbers[1], 0, 0, 0};
  }

 protected:
  // Major and minor must both be equal and later parts are ignored, so "8.0.2" fits a host at
  // "8.0.3" but not one at "8.1".
  bool versionCheck(std::string_view version, std::string_view osName,
                    std::string_view fileName) const override {
    if (host_->OsType != 25) return false;
    if (!contains(ToLower(osName), "vmware")) return false;
    const std::string file = ToLower(fileName);
    if (!file.ends_with(".fwpkg") && !file.ends_with(".zip")) return false;
    const auto parsed = payload::ParseVersionString(version);
    const OSVersionInfo host = GetVersion();
    return parsed[0] == host.Major && parsed[1] == host.Minor;
  }
  const std::vector<std::string_view>& familyWords() const override {
    static const std::vector<std::string_view> kWords = {"esxi", "vmware"};
    return kWords;
  }
  const std::vector<std::string_view>& acceptedWords() const override {
    static const std::vector<std::string_view> kWords = {"esxi", "vmware", "vsphere"};
    return kWords;
  }
};

// Stands in when there is no host or its name is not recognised. No package is compatible with it,
// yet every OS name matches, so a name match alone does not show that a package fits.
class NoHostOS final : public HostVariant {
 public:
  using HostVariant::HostVariant;
  std::vector<std::string> GetOSComponentExtension() const override {
    if (host_->OsType == 43) return {".rpm"};
    return {};
  }
  std::string GetOsType() const override { return "unknown"; }
  std::string GetShortOSNameFromType() const override { return ShortOSNameFromType(host_->OsType); }
  OSVersionInfo GetVersion() const override { return {}; }
  bool IsCompatibleWithOS(std::span<const SupportedOS>, std::string_view) const override {
    return false;
  }
  bool IsOSNameMatch(std::string_view) const override { return true; }
  // Reads versions only for type 43, the type that also gets an .rpm extension above; for others
  // every version is zeros.
  std::array<int64_t, 4> ParseVersionString(std::string_view text) const override {
    if (host_->OsType == 43) return payload::ParseVersionString(text);
    return {0, 0, 0, 0};
  }

 protected:
  bool versionCheck(std::string_view, std::string_view, std::string_view) const override {
    return false;
  }
  // The word lists only satisfy the base class: IsOSNameMatch is overridden above and does not
  // consult them.
  const std::vector<std::string_view>& familyWords() const override { return none(); }
  const std::vector<std::string_view>& acceptedWords() const override { return none(); }

 private:
  static const std::vector<std::string_view>& none() {
    static const std::vector<std::string_view> kNone;
    return kNone;
  }
};

}  // namespace

// Strict reading for catalogue versions: "10.0.17600" gives {10, 0, 17600, 0}. More than four
// parts give all zeros, not the first four, and a part that is not a whole number becomes 0
// without affecting the rest.
std::array<int64_t, 4> ParseVersionString(std::string_view text) {
  const auto parts = splitDots(text);
  std::array<int64_t, 4> numbers{0, 0, 0, 0};
  if (parts.size() > 4) return numbers;
  for (size_t i = 0; i < parts.size(); ++i) numbers[i] = wholeNumber(parts[i]);
  return numbers;
}

namespace {

// Returns views of string literals, which stay valid for the whole run, so IsWindowsFamilyOSType
// can compare without building a string.
std::string_view shortName(int64_t osType) {
  switch (osType) {
  case 18:
  case 22:
  case 37:
  case 38:
  case 55:
  case 57:
  case 59:
  case 67: return "windows";
  case 63:
  case 64: return "azure";
  case 25: return "vmware";
  case 40: return "rhel";
  case 43: return "sles";
  case 45: return "ubuntu";
  default: return "UnKnown";
  }
}

}  // namespace

std::string ShortOSNameFromType(int64_t osType) { return std::string(shortName(osType)); }

// Types 63 and 64 count as Windows family although their short name is "azure".
bool IsWindowsFamilyOSType(int64_t osType) {
  const std::string_view name = shortName(osType);
  return name == "windows" || name == "azure";
}

// The result borrows a non-null host and must not outlive it.
std::unique_ptr<OSCoreInterface> AsOSCoreInterface(const HostOS* host) {
  if (host == nullptr) {
    auto empty = std::make_shared<const HostOS>();
    // Taken before the move below, which leaves `empty` null. The variant then owns the default
    // HostOS it points at.
    const HostOS* pointer = empty.get();
    return std::make_unique<NoHostOS>(pointer, std::move(empty));
  }
  const std::string name = ToLower(host->OsName);
  // The order decides for names that fit several lists: one with both "windows" and "linux"
  // becomes a WindowsOS.
  if (containsAny(name, {"windows", "azure"})) return std::make_unique<WindowsOS>(host);
  if (containsAny(name,
                  {"linux", "ubuntu", "redhat", "rhel", "centos", "suse", "sles", "debian"})) {
    return std::make_unique<LinuxOS>(host);
  }
  if (containsAny(name, {"esxi", "vmware"})) return std::make_unique<VMwareOS>(host);
  return std::make_unique<NoHostOS>(host);
}

}  // namespace solver::payload
