// Small decisions several rule families share: installation time-outs, version restrictions and
// conditions, device class, target and slot matching, case-blind name sets and similar components.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/common/text.hpp"
#include "lib/logger/logger.hpp"

namespace solver::commonrules {

// ---- text helpers (ASCII case rules, blanks trimmed as white space) ----
std::string ToUpper(std::string_view text);
// Appends `text` upper-cased to `out`.
void AppendUpper(std::string& out, std::string_view text);
std::string ToLower(std::string_view text);
std::string_view TrimSpace(std::string_view text);
// EqualFold for texts of the same size.
bool EqualFoldSameSize(std::string_view a, std::string_view b);
// The sizes and first bytes are compared where it is called: most callers test many texts against
// one, and most of those differ there.
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // Bytes that differ other than in the letter-case bit are never equal ignoring case.
  const auto first = static_cast<unsigned char>(a.front() ^ b.front());
  if (first != 0 && first != 0x20) return false;
  return EqualFoldSameSize(a, b);
}
// Eight bytes with their ASCII letters upper-cased, as ToUpper does each byte, so case-blind
// compares can take a word at a time; other bytes, those beyond ASCII too, stay as they are.
constexpr uint64_t UpperAsciiWord(uint64_t word) {
  constexpr uint64_t kEachByte = 0x0101010101010101ULL;
  const uint64_t low7 = word & (0x7f * kEachByte);  // no carry crosses a byte below
  const uint64_t fromA = low7 + (0x80 - 'a') * kEachByte;
  const uint64_t pastZ = low7 + (0x80 - 'z' - 1) * kEachByte;
  const uint64_t lower = fromA & ~pastZ & ~word & (0x80 * kEachByte);
  return word - (lower >> 2);
}

// ---- installation time-outs ----

// Number of devices on the server for a device class and one target.
using DeviceCounter = std::function<int64_t(std::string_view deviceClass, std::string_view target)>;

inline constexpr int64_t kTimeoutCapMinutes = 299;

int64_t GetTimeoutForDeviceClass(std::string_view deviceClass);
bool IsKnownDeviceClass(std::string_view deviceClass);
int64_t GetExecutionTimeout(int64_t perDeviceSeconds, bool software, std::string_view componentName,
                            std::string_view deviceClass, payload::TextsView targets,
                            const DeviceCounter& counter);
int64_t GetEstimatedTimeOut(std::string_view deviceClass, bool software,
                            std::string_view componentName, payload::TextsView targets,
                            const DeviceCounter& counter);
int64_t CalculateTimeoutByComponentType(bool software, std::string_view componentName,
                                        std::string_view deviceClass, payload::TextsView targets,
                                        int64_t classSeconds, const DeviceCounter& counter);

// ---- version restrictions and conditions ----
std::string ExtractVersionFromRestriction(std::string_view restriction);
bool CheckVersionRestrictionOperator(std::string_view restriction, int comparison);
bool CheckCurrentVersionRestriction(std::string_view restriction, std::string_view deviceClass,
                                    std::string_view installedVersion,
                                    std::string_view componentName,
                                    payload::TextsView softwareKeys);
bool EvaluateVersionCondition(std::string_view deviceClass, std::string_view condition,
                              std::string_view installedVersion, std::string_view requiredVersion,
                              std::string_view fileExtension, payload::TextsView targets,
                              std::string_view romFamily);

// ---- devices, targets and slots ----
bool IsNonReadableDeviceDesc(std::string_view description);
bool DeviceClassMatches(std::string_view requestedClass, std::string_view deviceClass);
bool HasMatchingTarget(payload::TextsView first, payload::TextsView second);
void AddUniqueTargetGUIDs(std::vector<std::string>& list, payload::TextsView guids);
std::string ExtractSlotFromContext(std::string_view context);
std::string MapSlot(std::string_view slot, std::string_view slotA, std::string_view slotB);
bool IsDriveFWPkgComponent(std::string_view fileName, payload::TextsView keys);

// ---- names and sets ----
using NameSet = std::unordered_set<std::string>;

std::vector<std::string> ToUpperSlice(payload::TextsView texts);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);
bool ContainsCaseInsensitive(payload::TextsView list, std::string_view text);
bool StringArrayContainsCaseInsensitive(payload::TextsView list, std::string_view text);
std::vector<std::string> SplitCommaSeparated(std::string_view text);
NameSet BuildComponentExclusionMap(std::initializer_list<const std::vector<std::string>*> lists);
NameSet GetComponentMapFromLists(std::initializer_list<const std::vector<std::string>*> lists);
NameSet GetComponentMapFromLists(std::initializer_list<payload::TextsView> lists);
bool IsComponentInMap(std::string_view name, const NameSet& set);
std::unordered_map<std::string, std::vector<size_t>> BuildStringIndexMap(payload::TextsView list);

// ---- similar components, generic over the component record ----

template <class T> struct ComponentAccessors {
  std::function<const std::string&(const T&)> name;
  std::function<const std::string&(const T&)> version;
  std::function<const std::string&(const T&)> deviceClass;
  std::function<payload::TextsView(const T&)> targets;
  std::function<int64_t(const T&)> bundleIndex;
};

// (component's class, component's version, similar version, similar name, component's targets) ->
// newer?
using NewerThanTest = std::function<bool(std::string_view, std::string_view, std::string_view,
                                         std::string_view, payload::TextsView)>;

template <class T>
std::map<std::string, std::string> FindSimilarComponents(const ComponentAccessors<T>& access,
                                                         const T& component,
                                                         const std::vector<T>& list) {
  std::unordered_set<std::string> wanted;
  for (const auto& target : access.targets(component)) wanted.insert(ToUpper(target));
  std::map<std::string, std::string> similar;
  for (const T& item : list) {
    if (!EqualFold(access.deviceClass(item), access.deviceClass(component))) continue;
    bool covered = true;
    for (const auto& target : access.targets(item)) {
      if (wanted.count(ToUpper(target)) == 0) {
        covered = false;
        break;
      }
    }
    if (!covered) continue;
    logger::Debug("Match found for components", "component1", access.name(component), "version1",
                  access.version(component), "component2", access.name(item), "version2",
                  access.version(item));
    similar.insert_or_assign(access.name(item), access.version(item));
  }
  if (similar.empty())
    logger::Debug("Match Not found for component", "name", access.name(component));
  return similar;
}

template <class T>
std::unordered_map<std::string, std::vector<size_t>>
BuildComponentNameIndexMap(const std::function<const std::string&(const T&)>& name,
                           const std::vector<T>& list) {
  std::unordered_map<std::string, std::vector<size_t>> index;
  for (size_t i = 0; i < list.size(); ++i) index[ToUpper(name(list[i]))].push_back(i);
  return index;
}

template <class T>
void MarkSimilarComponentsForRemoval(
    const ComponentAccessors<T>& access, const T& component, const std::vector<T>& list,
    const std::unordered_map<std::string, std::vector<size_t>>& nameIndex,
    const std::unordered_map<std::string, std::vector<size_t>>& listIndex,
    std::set<size_t>& removal, std::set<size_t>& listRemoval, const NewerThanTest& newerThan) {
  for (const auto& [similarName, similarVersion] : FindSimilarComponents(access, component, list)) {
    if (newerThan && !newerThan(access.deviceClass(component), access.version(component),
                                similarVersion, similarName, access.targets(component))) {
      continue;
    }
    const std::string key = ToUpper(similarName);
    auto positions = nameIndex.find(key);
    if (positions == nameIndex.end()) continue;
    for (size_t position : positions->second) {
      if (position >= list.size() || access.bundleIndex(list[position]) != 0) continue;
      removal.insert(position);
      if (auto listed = listIndex.find(key); listed != listIndex.end()) {
        listRemoval.insert(listed->second.begin(), listed->second.end());
      }
    }
  }
}

// 1 for "Morva 5" up to 4 for "Morva 8", the highest the name holds; 0 for none.
int ParseMorvaGeneration(std::string_view controllerName);

// The first word of the text; empty and all-blank texts come back unchanged.
std::string extractVersionNumber(std::string_view text);
// The value of the leading decimal digits; 0 when there are none or they overflow.
int64_t leadingNumber(std::string_view text);

}  // namespace solver::commonrules
