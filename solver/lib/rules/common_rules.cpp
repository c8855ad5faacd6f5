#include "lib/rules/common_rules.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstring>
#include <limits>

#include "lib/constants/constants.hpp"
#include "lib/versionid/version_id.hpp"

namespace solver::commonrules {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Saturating arithmetic for non-negative values: a huge per-device time or count never wraps.
int64_t addSaturated(int64_t a, int64_t b) { return a > kMax - b ? kMax : a + b; }
int64_t multiplySaturated(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kMax / b ? kMax : a * b;
}

int64_t capMinutes(int64_t minutes) { return minutes >= 300 ? kTimeoutCapMinutes : minutes; }

int64_t countDevices(std::string_view deviceClass, payload::TextsView targets,
                     const DeviceCounter& counter) {
  int64_t devices = 0;
  if (!counter) return 0;
  for (const std::string_view target : targets)
    devices = addSaturated(devices, std::max<int64_t>(0, counter(deviceClass, target)));
  return devices;
}

struct ClassTimeout {
  std::string_view deviceClass;
  int64_t seconds;
};

constexpr ClassTimeout kClassTimeouts[] = {
    {"E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B", 60},  {"79F0C163-0C13-4662-9DEA-09235FEF90CB", 600},
    {"F6DE0320-2E0F-489A-B238-6DD8AE7C3811", 600}, {"907BF452-0F78-4311-AB8A-4FC6F1C1688E", 600},
    {"384C894B-D05A-4931-88F6-52E42B37CDA2", 600}, {"9E48A28A-586C-4519-8405-A04F84E27F0F", 60},
    {"AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4", 300},
};

const ClassTimeout* findClass(std::string_view deviceClass) {
  const std::string upper = ToUpper(deviceClass);
  for (const auto& row : kClassTimeouts) {
    if (row.deviceClass == upper) return &row;
  }
  return nullptr;
}

std::string extensionOf(std::string_view componentName) {
  const size_t dot = componentName.rfind('.');
  if (dot == std::string_view::npos) return ToLower(componentName);
  return std::string(componentName.substr(dot + 1));
}

}  // namespace

namespace {

constexpr char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperAscii(c);
  return out;
}

// A word at a time: look-up keys are built with it per device and target.
void AppendUpper(std::string& out, std::string_view text) {
  const size_t at = out.size();
  out.resize(at + text.size());
  char* to = out.data() + at;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    word = UpperAsciiWord(word);
    std::memcpy(to + i, &word, sizeof word);
  }
  for (; i < text.size(); ++i) to[i] = upperAscii(text[i]);
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualFoldSameSize(std::string_view a, std::string_view b) {
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= a.size(); i += sizeof(uint64_t)) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y && UpperAsciiWord(x) != UpperAsciiWord(y)) return false;
  }
  for (; i < a.size(); ++i) {
    if (a[i] != b[i] && upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return true;
}

// ---- time-outs ----

int64_t GetTimeoutForDeviceClass(std::string_view deviceClass) {
  const ClassTimeout* row = findClass(deviceClass);
  return row != nullptr ? row->seconds : 3600;
}

bool IsKnownDeviceClass(std::string_view deviceClass) { return findClass(deviceClass) != nullptr; }

int64_t GetExecutionTimeout(int64_t perDeviceSeconds, bool software, std::string_view componentName,
                            std::string_view deviceClass, payload::TextsView targets,
                            const DeviceCounter& counter) {
  // A negative time from a broken catalogue counts as none.
  if (perDeviceSeconds <= 0) return 0;
  const int64_t minutes = perDeviceSeconds / 60;
  if (software) {
    logger::Debug("Component is software, using per-device timeout", "componentName", componentName,
                  "timeoutMinutes", minutes);
    return capMinutes(minutes);
  }
  int64_t devices = countDevices(deviceClass, targets, counter);
  if (devices == 0) {
    logger::Debug("No devices found for component, defaulting to 1 device", "componentName",
                  componentName);
    devices = 1;
  }
  const int64_t total = multiplySaturated(minutes, devices);
  logger::Debug("Calculated execution timeout for component", "componentName", componentName,
                "timeout", total, "deviceCount", devices, "perDeviceTime", minutes);
  return capMinutes(total);
}

int64_t GetEstimatedTimeOut(std::string_view deviceClass, bool software,
                            std::string_view componentName, payload::TextsView targets,
                            const DeviceCounter& counter) {
  const int64_t seconds = GetTimeoutForDeviceClass(deviceClass);
  if (EqualFold(deviceClass, constants::kSoftwareDeviceClass)) return 1;
  if (seconds == 3600 && !IsKnownDeviceClass(deviceClass)) {
    logger::Debug("Setting up the default estimated timeout for component", "timeoutMinutes", 60,
                  "componentName", componentName);
    return 60;
  }
  return capMinutes(CalculateTimeoutByComponentType(software, componentName, deviceClass, targets,
                                                    seconds, counter));
}

int64_t CalculateTimeoutByComponentType(bool software, std::string_view componentName,
                                        std::string_view deviceClass, payload::TextsView targets,
                                        int64_t classSeconds, const DeviceCounter& counter) {
  const int64_t seconds = std::max<int64_t>(0, classSeconds);
  if (software) return seconds / 60;
  const int64_t devices = countDevices(deviceClass, targets, counter);
  logger::Debug("Total No of Devices for component", "componentName", componentName, "deviceCount",
                devices);
  return multiplySaturated(seconds, devices) / 60;
}

// ---- version restrictions and conditions ----

std::string ExtractVersionFromRestriction(std::string_view restriction) {
  if (restriction.empty()) return {};
  static const RE2 pattern("((?:\\d+\\.)*\\d+)");
  std::string version;
  if (!RE2::PartialMatch(re2::StringPiece(restriction.data(), restriction.size()), pattern,
                         &version))
    return {};
  return version;
}

bool CheckVersionRestrictionOperator(std::string_view restriction, int comparison) {
  if (restriction.find(">=") != std::string_view::npos) return comparison >= 0;
  if (restriction.find("<=") != std::string_view::npos) return comparison <= 0;
  if (restriction.find('<') != std::string_view::npos) return comparison < 0;
  if (restriction.find('>') != std::string_view::npos) return comparison > 0;
  return false;
}

bool CheckCurrentVersionRestriction(std::string_view restriction, std::string_view deviceClass,
                                    std::string_view installedVersion,
                                    std::string_view componentName,
                                    payload::TextsView softwareKeys) {
  if (restriction.empty()) return false;
  const std::string version = ExtractVersionFromRestriction(restriction);
  if (version.empty()) return false;
  auto result = versionid::CompareVersions(deviceClass, installedVersion, version, "", {},
                                           extensionOf(componentName), softwareKeys);
  if (!result.ok()) return false;
  return CheckVersionRestrictionOperator(restriction, *result);
}

bool EvaluateVersionCondition(std::string_view deviceClass, std::string_view condition,
                              std::string_view installedVersion, std::string_view requiredVersion,
                              std::string_view fileExtension, payload::TextsView targets,
                              std::string_view romFamily) {
  if (requiredVersion == "*") {
    logger::Debug(
        "EvaluateVersionCondition: Required version is wildcard '*', condition satisfied");
    return true;
  }
  auto result = versionid::CompareVersions(deviceClass, installedVersion, requiredVersion,
                                           romFamily, targets, fileExtension, {});
  if (!result.ok()) {
    logger::Error("EvaluateVersionCondition: Version comparison failed", "error", result.error());
    return false;
  }
  const int comparison = *result;
  const std::string upper = ToUpper(condition);
  if (upper == "EQ") {
    logger::Debug("EvaluateVersionCondition: EQ check", "installedVersion", installedVersion,
                  "requiredVersion", requiredVersion, "result", comparison);
    return comparison == 0;
  }
  if (upper == "GTE") {
    logger::Debug("EvaluateVersionCondition: GTE check", "installedVersion", installedVersion,
                  "requiredVersion", requiredVersion, "result", comparison);
    return comparison >= 0;
  }
  if (upper == "LTE") {
    logger::Debug("EvaluateVersionCondition: LTE check", "installedVersion", installedVersion,
                  "requiredVersion", requiredVersion, "result", comparison);
    return comparison <= 0;
  }
  logger::Warn("EvaluateVersionCondition: Unknown condition type, defaulting to true", "condition",
               condition);
  return true;
}

// ---- devices, targets and slots ----

bool IsNonReadableDeviceDesc(std::string_view description) {
  const std::string_view text = TrimSpace(description);
  if (text.size() < 8) return false;
  const bool allHex =
      std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (allHex) return true;
  bool hasDigit = false;
  for (unsigned char c : text) {
    if (c >= '0' && c <= '9') {
      hasDigit = true;
    } else if (c < 'A' || c > 'Z') {
      return false;
    }
  }
  return hasDigit;
}

bool DeviceClassMatches(std::string_view requestedClass, std::string_view deviceClass) {
  const std::string requested = ToUpper(requestedClass);
  std::string device = ToUpper(deviceClass);
  if (device.empty()) device = constants::kNoDeviceClass;
  return requested.find(device) != std::string::npos ||
         device.find(constants::kNoDeviceClass) != std::string::npos;
}

bool HasMatchingTarget(payload::TextsView first, payload::TextsView second) {
  for (const std::string_view a : first) {
    for (const std::string_view b : second) {
      if (EqualFold(a, b)) return true;
    }
  }
  return false;
}

void AddUniqueTargetGUIDs(std::vector<std::string>& list, payload::TextsView guids) {
  for (const std::string_view guid : guids) {
    const bool present = std::any_of(
        list.begin(), list.end(), [&](const std::string& item) { return EqualFold(item, guid); });
    if (!present) list.push_back(ToUpper(guid));
  }
}

std::string ExtractSlotFromContext(std::string_view context) {
  std::string slot(context.substr(0, context.find(':')));
  std::replace(slot.begin(), slot.end(), '=', ' ');
  return slot;
}

std::string MapSlot(std::string_view slot, std::string_view slotA, std::string_view slotB) {
  if (ContainsIgnoreCase(slot, "Slot A")) return std::string(slotA);
  if (ContainsIgnoreCase(slot, "Slot B")) return std::string(slotB);
  return std::string(slot);
}

bool IsDriveFWPkgComponent(std::string_view fileName, payload::TextsView keys) {
  // Compared in place, ignoring case, so the test copies neither the name nor a key.
  constexpr std::string_view kExtension = ".fwpkg";
  if (fileName.size() < kExtension.size() ||
      !EqualFold(fileName.substr(fileName.size() - kExtension.size()), kExtension)) {
    return false;
  }
  for (const std::string_view key : keys) {
    if (ContainsIgnoreCase(key, "FIRMWARE:SD:SATA") || ContainsIgnoreCase(key, "FIRMWARE:SD:SAS") ||
        ContainsIgnoreCase(key, "FIRMWARE:SD:NVME")) {
      return true;
    }
  }
  return false;
}

// ---- names and sets ----

std::vector<std::string> ToUpperSlice(payload::TextsView texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string_view text : texts) out.push_back(ToUpper(text));
  return out;
}

// Compares in place: it runs in inventory scans per component, where copying both sides dominated.
bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  // Only the places where the first letter matches are compared further.
  const char first = upperAscii(part.front());
  const std::string_view rest = part.substr(1);
  for (size_t at = 0, last = text.size() - part.size(); at <= last; ++at) {
    if (upperAscii(text[at]) == first && EqualFold(text.substr(at + 1, rest.size()), rest))
      return true;
  }
  return false;
}

bool ContainsCaseInsensitive(payload::TextsView list, std::string_view text) {
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view item) { return EqualFold(item, text); });
}

bool StringArrayContainsCaseInsensitive(payload::TextsView list, std::string_view text) {
  if (text.empty() || list.empty()) return false;
  const std::string wanted = ToUpper(TrimSpace(text));
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view item) { return ToUpper(TrimSpace(item)) == wanted; });
}

std::vector<std::string> SplitCommaSeparated(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = TrimSpace(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

NameSet BuildComponentExclusionMap(std::initializer_list<const std::vector<std::string>*> lists) {
  NameSet set;
  for (const auto* list : lists) {
    if (list == nullptr) continue;
    for (const auto& name : *list) set.insert(ToLower(name));
  }
  return set;
}

NameSet GetComponentMapFromLists(std::initializer_list<const std::vector<std::string>*> lists) {
  NameSet set;
  for (const auto* list : lists) {
    if (list == nullptr) continue;
    for (const auto& name : *list) {
      if (!name.empty()) set.insert(ToLower(TrimSpace(name)));
    }
  }
  return set;
}

NameSet GetComponentMapFromLists(std::initializer_list<payload::TextsView> lists) {
  NameSet set;
  for (const payload::TextsView list : lists) {
    for (const std::string_view name : list) {
      if (!name.empty()) set.insert(ToLower(TrimSpace(name)));
    }
  }
  return set;
}

bool IsComponentInMap(std::string_view name, const NameSet& set) {
  if (name.empty() || set.empty()) return false;
  // Asked for every component of a pass: the key is folded into a buffer kept by the thread
  // instead of a new text each time.
  thread_local std::string key;
  key.assign(TrimSpace(name));
  for (char& c : key) c = lowerAscii(c);
  return set.count(key) != 0;
}

std::unordered_map<std::string, std::vector<size_t>> BuildStringIndexMap(payload::TextsView list) {
  std::unordered_map<std::string, std::vector<size_t>> index;
  for (size_t i = 0; i < list.size(); ++i) index[ToUpper(list[i])].push_back(i);
  return index;
}

int ParseMorvaGeneration(std::string_view controllerName) {
  // The highest of "Morva 5" to "Morva 8" the name holds anywhere, ignoring case, found in one
  // pass: every inventory item's name is read so.
  constexpr std::string_view kPrefix = "Morva ";
  int generation = 0;
  for (size_t at = 0; at + kPrefix.size() < controllerName.size(); ++at) {
    if ((controllerName[at] | 0x20) != 'm' ||
        !EqualFold(controllerName.substr(at, kPrefix.size()), kPrefix))
      continue;
    const char digit = controllerName[at + kPrefix.size()];
    if (digit >= '5' && digit <= '8') generation = std::max(generation, digit - '4');
  }
  return generation;
}

std::string extractVersionNumber(std::string_view text) {
  if (text.empty()) return {};
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::string(text);
  const size_t end = trimmed.find_first_of(" \t\r\n\f\v");
  return std::string(trimmed.substr(0, end));
}

int64_t leadingNumber(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return 0;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + digits, value);
  if (ec != std::errc()) return 0;
  return value;
}

}  // namespace solver::commonrules
