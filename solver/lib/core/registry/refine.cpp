// Refinement: keep one of each set of similar components (the highest version, or in the PLDM
// minimum-version mode the lowest version reaching the minimum) and remove the others, sparing the
// other files of the same product and the prerequisites the kept components need.
//
// Every name is judged against the registry as it was when the call began and removals wait until
// the end, so one index built up front answers all name and similarity look-ups of the call without
// copying any installable and without rescanning the registry per name.
#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "lib/common/flat_map.hpp"
#include "lib/core/registry/registry.hpp"
#include "lib/core/registry/text_fold.hpp"
#include "lib/core/versionid/version_id.hpp"
#include "lib/logger/logger.hpp"

namespace solver::registry {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// One file under one target, as the call began. Views point into records and maps that outlive the
// call's index: the filing keeps its record alive, and no group or target is removed during a call.
struct Filing {
  std::string_view type;                // the index's copy of the group map's key
  const std::string* target = nullptr;  // the group's own key
  Components* components = nullptr;     // the group's files under that target
  InstallableRef item;
  // The file key, unless it is the record's own file name (nearly always).
  std::optional<std::string> otherFile;
  // The record's own TargetGUIDs, trimmed and upper-cased: spans of FilingIndex::targetText_.
  uint32_t targetsBegin = 0;
  uint32_t targetsEnd = 0;
  // The next filing with the same name, first target and file, or kNone.
  uint32_t nextSameName = kNone;
  uint32_t nextSameDevice = kNone;
  uint32_t nextSameFile = kNone;

  const std::string& file() const { return otherFile ? *otherFile : item->Filename; }
};

// Filings in visiting order: first and last of a chain threaded through the filings.
struct Chain {
  uint32_t first = kNone;
  uint32_t last = kNone;
};

// Hashes and compares names ignoring ASCII case, so look-ups need no lower-cased copy.
struct FoldHash {
  size_t operator()(std::string_view text) const {
    uint64_t hash = 14695981039346656037ULL;
    for (char c : text)
      hash = (hash ^ static_cast<unsigned char>(text::lowerChar(c))) * 1099511628211ULL;
    return static_cast<size_t>(hash);
  }
};
struct FoldEqual {
  bool operator()(std::string_view a, std::string_view b) const { return text::equalFold(a, b); }
};

// A file of a group.
struct FileKey {
  std::string_view type;
  std::string_view file;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  size_t operator()(const FileKey& key) const {
    const std::hash<std::string_view> hash;
    return hash(key.type) * 31 + hash(key.file);
  }
};

// The registry's filings in visiting order, indexed by name (ignoring case), by device class and
// first target, and by file.
class FilingIndex {
 public:
  explicit FilingIndex(const RegistryInterface& registry)
      : registry_(registry), groups_(registry.GetAllComponentGroups()) {
    // Sized up front: growing these tables re-hashes and frees large blocks, which at thousands of
    // components cost more than the look-ups themselves. The keys are copied next to each other
    // (the names would otherwise be read from records all over the heap), into text that must not
    // move once a key views it.
    size_t count = 0;
    size_t keyBytes = 0;
    for (const auto& [type, group] : groups_) {
      if (!group) continue;
      for (const auto& [target, components] : group->Targets()) {
        for (const auto& [file, item] : components.Entries()) {
          ++count;
          keyBytes += item->ComponentName.size() + item->DeviceGuid.size() + 1;
          if (!item->TargetGUIDs.empty()) keyBytes += text::trim(item->TargetGUIDs.front()).size();
        }
      }
    }
    keyText_.reserve(keyBytes);
    filings_.reserve(count);
    byName_.reserve(count);
    byDeviceTarget_.reserve(count);
    filesOf_.reserve(count);
    targetSpans_.reserve(count);
    for (const auto& [type, group] : groups_) {
      if (!group) continue;
      for (auto& [target, components] : group->Targets()) {
        for (const auto& [file, item] : components.Entries()) {
          const auto at = static_cast<uint32_t>(filings_.size());
          Filing& filing = filings_.emplace_back();
          filing.type = type;
          filing.target = &target;
          filing.components = &components;
          filing.item = item;
          if (file != item->Filename) filing.otherFile = file;
          filing.targetsBegin = static_cast<uint32_t>(targetSpans_.size());
          for (const std::string& guid : item->TargetGUIDs) {
            const std::string_view trimmed = text::trim(guid);
            targetSpans_.push_back(
                {static_cast<uint32_t>(targetText_.size()), static_cast<uint32_t>(trimmed.size())});
            for (char c : trimmed) targetText_ += text::upperChar(c);
          }
          filing.targetsEnd = static_cast<uint32_t>(targetSpans_.size());
          append(byName_.try_emplace(intern(item->ComponentName)).first->second, at,
                 &Filing::nextSameName);
          append(filesOf_.try_emplace(FileKey{filing.type, filing.file()}).first->second, at,
                 &Filing::nextSameFile);
          // Filed once, under its first target: a similar candidate's targets all lie within the
          // entry's, so looking up each of the entry's targets meets every candidate exactly once.
          const size_t start = keyText_.size();
          for (char c : item->DeviceGuid) keyText_ += text::upperChar(c);
          keyText_ += '$';
          if (filing.targetsBegin != filing.targetsEnd) keyText_ += ownTarget(filing.targetsBegin);
          const std::string_view device = std::string_view(keyText_).substr(start);
          auto [devices, added] = byDeviceTarget_.try_emplace(device);
          if (!added) keyText_.resize(start);
          append(devices->second, at, &Filing::nextSameDevice);
        }
      }
    }
  }

  // FindComponentByName as of the call's start.
  InstallableRef Find(std::string_view name) const {
    const auto* found = byName_.find(name);
    return found == nullptr ? nullptr : filings_[found->second.first].item;
  }

  // FindComponentByName against the registry as it is now: the first filing of the name that no
  // removal has touched (nothing is added during the call).
  InstallableRef FindLive(std::string_view name) const {
    const auto* found = byName_.find(name);
    if (found == nullptr) return nullptr;
    for (uint32_t index = found->second.first; index != kNone;
         index = filings_[index].nextSameName) {
      const Filing& filing = filings_[index];
      if (filing.components->Find(filing.file()) == filing.item) return filing.item;
    }
    return nullptr;
  }

  // RemoveComponent(its type, it) without scanning every target of the group: only the targets
  // that held its file when the call began can hold it now.
  void Remove(const Installable& installable) const {
    const std::string& type = installable.ComponentType;
    ComponentGroup* group = registry_.GetComponentGroup(type);
    if (group == nullptr) {
      logger::Debug("Component group not found in registry", "type", type);
      return;
    }
    const auto* found = filesOf_.find(FileKey{type, installable.Filename});
    if (found == nullptr) return;
    // The filings of the type are in this group (no group is replaced during the call).
    for (uint32_t index = found->second.first; index != kNone;
         index = filings_[index].nextSameFile) {
      const Filing& filing = filings_[index];
      if (filing.components->Remove(installable.Filename)) {
        logger::Debug("Removed component from registry", "filename", installable.Filename, "type",
                      type, "target", *filing.target);
      }
    }
  }

  // FindSimilarComponentsInRegistry as of the call's start (in another order, which no caller
  // reads).
  std::vector<std::string> Similar(const Installable& entry) const {
    std::vector<std::string> out;
    if (!registry_.HasComponentType(entry.ComponentType)) return out;
    std::set<std::string, std::less<>> own;
    for (const std::string& guid : entry.TargetGUIDs) own.insert(text::toUpper(text::trim(guid)));
    std::string key = text::toUpper(entry.DeviceGuid);  // "CLASS$", then each first target
    key += '$';
    const size_t prefix = key.size();
    auto collect = [&](const std::string& firstTarget) {
      key.resize(prefix);
      key += firstTarget;
      const auto* found = byDeviceTarget_.find(std::string_view(key));
      if (found == nullptr) return;
      for (uint32_t index = found->second.first; index != kNone;
           index = filings_[index].nextSameDevice) {
        const Filing& filing = filings_[index];
        bool within = true;
        for (uint32_t span = filing.targetsBegin; within && span != filing.targetsEnd; ++span)
          within = own.find(ownTarget(span)) != own.end();
        if (within) out.push_back(filing.item->ComponentName);
      }
    };
    collect("");  // candidates without targets always qualify
    for (const std::string& guid : own) {
      if (!guid.empty()) collect(guid);
    }
    return out;
  }

 private:
  struct Span {
    uint32_t begin;
    uint32_t size;
  };

  std::string_view ownTarget(uint32_t span) const {
    return std::string_view(targetText_).substr(targetSpans_[span].begin, targetSpans_[span].size);
  }

  std::string_view intern(std::string_view text) {
    const size_t start = keyText_.size();
    assert(start + text.size() <= keyText_.capacity());  // growing would move the keys
    keyText_ += text;
    return std::string_view(keyText_).substr(start);
  }

  void append(Chain& chain, uint32_t at, uint32_t Filing::*next) {
    if (chain.last == kNone) {
      chain.first = at;
    } else {
      filings_[chain.last].*next = at;
    }
    chain.last = at;
  }

  const RegistryInterface& registry_;
  // Held for the call: the filings view its keys.
  const std::map<std::string, ComponentGroupRef> groups_;
  std::vector<Filing> filings_;
  std::string keyText_;  // reserved for all keys up front: never moves
  std::string targetText_;
  std::vector<Span> targetSpans_;
  FlatMap<std::string_view, Chain, FoldHash, FoldEqual> byName_;
  FlatMap<std::string_view, Chain> byDeviceTarget_;  // "CLASS$FIRST-TARGET"
  FlatMap<FileKey, Chain, FileKeyHash> filesOf_;
};

// A lower rank wins a tie of versions; -1 (an unlisted extension) wins over all.
int extensionRank(std::string_view name) { return payload::GetFileExtension(name); }

bool isRefinableType(std::string_view type) {
  return type == "A" || type == "B" || type == "B+" || type == "B-" || type == "C" || type == "D";
}

struct Selection {
  std::string name;
  std::string version;
  int rank = -1;
  bool meetsMinimum = false;
};

struct Choice {
  std::string selected;
  std::vector<std::string> keep;
};

class Refiner {
 public:
  Refiner(const FilingIndex& index, const Installable& entry, bool pldmMode,
          std::string_view minVersion)
      : index_(index), entry_(entry), pldmMode_(pldmMode), minVersion_(minVersion) {
    for (const auto& key : entry.ManifestEntry->SWKeys) swKeyNames_.push_back(key.Name);
  }

  // Similar name (byte order) -> its version.
  std::map<std::string, std::string> SimilarVersions() const {
    std::map<std::string, std::string> out;
    for (const std::string& name : index_.Similar(entry_)) {
      if (InstallableRef found = index_.Find(name)) out[name] = found->ComponentVersion;
    }
    return out;
  }

  Choice SelectHighest(const std::map<std::string, std::string>& similar) const {
    Choice choice;
    Selection selection{entry_.ComponentName, entry_.ComponentVersion,
                        extensionRank(entry_.ComponentName)};
    for (const auto& [name, version] : similar) {
      if (keepsAsProduct(name, choice)) continue;
      logger::Debug("Comparing components", "selected", selection.name, "similar", name);
      auto compared = compare(selection, version, entry_.ManifestFile->TargetGUIDs);
      if (!compared) {
        logger::Warn("Version comparison error", "error", compared.error());
        continue;
      }
      const int value = *compared;
      logger::Debug("Version check result", "value", value);
      const int rank = extensionRank(name);
      if (value < 0) {
        logger::Debug("Identified higher version of component", "name", name);
        selection = {name, version, rank};
      } else if (value > 0 || rank > selection.rank) {
        logger::Debug("Identified lower version of component", "name", name);
      } else {
        logger::Debug("Identified higher preference of component", "name", name);
        selection = {name, version, rank};
      }
    }
    choice.selected = selection.name;
    return choice;
  }

  Choice SelectMinimum(const std::map<std::string, std::string>& similar) const {
    Choice choice;
    Selection selection{entry_.ComponentName, entry_.ComponentVersion,
                        extensionRank(entry_.ComponentName)};
    selection.meetsMinimum = meetsMinimum(selection.version, selection.name);
    for (const auto& [name, version] : similar) {
      if (keepsAsProduct(name, choice)) continue;
      logger::Debug("Comparing components for minimum version", "selected", selection.name,
                    "similar", name, "minVersion", minVersion_);
      const bool similarMeets = meetsMinimum(version, name);
      auto compared = compare(selection, version, entry_.ManifestFile->TargetGUIDs);
      if (!compared) {
        logger::Warn("Version comparison error", "error", compared.error());
        continue;
      }
      const int value = *compared;
      logger::Debug("Version check result", "value", value, "selectedMeetsMin",
                    selection.meetsMinimum, "similarMeetsMin", similarMeets);
      const int rank = extensionRank(name);
      if (shouldSelectSimilar(selection, similarMeets, value, rank))
        selection = {name, version, rank, similarMeets};
    }
    if (selection.meetsMinimum) {
      logger::Debug("Selected minimum version component that meets requirement", "component",
                    selection.name, "version", selection.version, "minVersion", minVersion_);
    } else {
      logger::Warn("No component meets minimum version, selected highest available", "component",
                   selection.name, "version", selection.version, "minVersion", minVersion_);
    }
    choice.selected = selection.name;
    return choice;
  }

  void CollectOutdated(const std::map<std::string, std::string>& similar, const Choice& choice,
                       std::set<std::string>& removal) const {
    InstallableRef winner = index_.Find(choice.selected);
    for (const auto& entry : similar) {
      const std::string& name = entry.first;
      if (text::equalFold(name, choice.selected) || text::listContainsFold(choice.keep, name))
        continue;
      if (!shouldRemove(name, winner)) continue;
      removal.insert(name);
      logger::Debug("Marked component for removal as similar component selected", "removed", name,
                    "selected", choice.selected);
      if (pldmMode_) collectPrerequisites(name, removal);
    }
  }

 private:
  bool keepsAsProduct(const std::string& name, Choice& choice) const {
    if (!text::listContainsFold(entry_.MultiComponents, name)) return false;
    logger::Debug("Component is part of product, shouldn't be removed from registry", "name", name);
    choice.keep.push_back(name);
    return true;
  }

  common::Result<int> compare(const Selection& selection, const std::string& other,
                              const std::vector<std::string>& targets) const {
    return versionid::CompareVersions(entry_.DeviceGuid, selection.version, other, "", targets,
                                      text::dottedExtension(selection.name), swKeyNames_);
  }

  bool meetsMinimum(const std::string& version, const std::string& fileName) const {
    auto compared = versionid::CompareVersions(entry_.DeviceGuid, version, minVersion_, "", {},
                                               text::dottedExtension(fileName), swKeyNames_);
    return compared && *compared >= 0;
  }

  static bool shouldSelectSimilar(const Selection& selection, bool similarMeets, int value,
                                  int rank) {
    if (!selection.meetsMinimum && !similarMeets) {
      if (value < 0 || (value == 0 && rank <= selection.rank)) {
        logger::Debug("Neither meets minimum, selecting higher version");
        return true;
      }
      return false;
    }
    if (!selection.meetsMinimum) {
      logger::Debug("Similar meets minimum, selected doesn't");
      return true;
    }
    if (!similarMeets) {
      logger::Debug("Selected meets minimum, similar doesn't");
      return false;
    }
    if (value > 0) {
      logger::Debug("Both meet minimum, selecting lower version");
      return true;
    }
    if (value == 0 && rank < selection.rank) {
      logger::Debug("Same version, selecting lower preference");
      return true;
    }
    return false;
  }

  bool shouldRemove(const std::string& name, const InstallableRef& winner) const {
    InstallableRef candidate = index_.Find(name);
    if (!candidate) return true;
    if (candidate->IsPreReqComponent && text::listContainsFold(entry_.PreReqComponents, name)) {
      logger::Debug("Keeping prerequisite component: iterating component depends on it", "prereq",
                    name, "parent", entry_.ComponentName);
      return false;
    }
    if (winner && text::listContainsFold(winner->PreReqComponents, name)) {
      logger::Debug("Keeping prerequisite component: selected/winning component depends on it",
                    "prereq", name, "selected", winner->ComponentName);
      return false;
    }
    if (pldmMode_ && text::listContainsFold(candidate->PreReqComponents, entry_.ComponentName)) {
      logger::Debug("Keeping parent component in PLDM mode: it owns prereq", "parent", name,
                    "prereq", entry_.ComponentName);
      return false;
    }
    if (pldmMode_ && candidate->HasSelfDependency) {
      logger::Debug(
          "Keeping self-dependency update target in PLDM mode: will be refined by non-PLDM pass",
          "component", name);
      return false;
    }
    return true;
  }

  void collectPrerequisites(const std::string& removedName, std::set<std::string>& removal) const {
    InstallableRef removed = index_.Find(removedName);
    if (!removed) return;
    for (const std::string& prereq : removed->PreReqComponents) {
      if (text::listContainsFold(entry_.PreReqComponents, prereq)) continue;
      if (text::equalFold(prereq, entry_.ComponentName)) continue;
      if (!index_.Find(prereq)) continue;
      removal.insert(prereq);
      logger::Debug("Marked prerequisite component for removal", "prereq", prereq, "for",
                    removedName);
    }
  }

  const FilingIndex& index_;
  const Installable& entry_;
  bool pldmMode_;
  std::string minVersion_;
  std::vector<std::string> swKeyNames_;
};

}  // namespace

constants::ZoltraReturnCode RefineRegistry(RegistryInterface& registry,
                                           const std::vector<std::string>& names, bool pldmMode,
                                           std::string_view minVersion) {
  logger::Debug("Refining registry: filtering similar components", "count", names.size(), "pldm",
                pldmMode, "minVersion", minVersion);
  const bool minimumMode = pldmMode && !minVersion.empty();
  const FilingIndex index(registry);
  std::set<std::string> removal;

  for (const std::string& name : names) {
    InstallableRef entry = index.Find(name);
    if (!entry) {
      logger::Debug("Component not found in registry", "name", name);
      continue;
    }
    if (!isRefinableType(entry->ComponentType)) {
      logger::Debug("Filtering not required for component", "name", entry->ComponentName, "type",
                    entry->ComponentType);
      continue;
    }
    const Refiner refiner(index, *entry, pldmMode, minVersion);
    const auto similar = refiner.SimilarVersions();
    const Choice choice =
        minimumMode ? refiner.SelectMinimum(similar) : refiner.SelectHighest(similar);
    logger::Debug("Marking outdated components for removal from registry and unOrdered list");
    refiner.CollectOutdated(similar, choice, removal);
  }

  for (const std::string& name : removal) {
    InstallableRef found = index.FindLive(name);
    if (!found) continue;
    index.Remove(*found);
    logger::Debug("Removed component from registry (deferred)", "name", name);
  }
  return constants::ZoltraReturnCode::Success;
}

}  // namespace solver::registry
