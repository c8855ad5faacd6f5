// Refinement: keep one of each set of similar components (the highest version, or in the PLDM
// minimum-version mode the lowest version reaching the minimum) and remove the others, sparing the
// other files of the same product and the prerequisites the kept components need.
//
// Every name is judged against the registry as it was when the call began and removals wait until
// the end, so one index built up front answers all name and similarity look-ups of the call without
// copying any installable and without rescanning the registry per name.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "lib/rules/common_rules.hpp"
#include "lib/common/flat_map.hpp"
#include "lib/core/registry/registry.hpp"
#include "lib/core/registry/text_fold.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/logger/logger.hpp"

namespace solver::registry {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// Starts reading an installable into cache. At thousands of components the records no longer fit
// in cache, and the passes below read them one after another: reading a few ahead hides the wait.
void prefetch(const Installable* record) {
  constexpr size_t kLine = 64;
  const auto* bytes = reinterpret_cast<const char*>(record);
  for (size_t offset = 0; offset < sizeof(Installable); offset += kLine)
    __builtin_prefetch(bytes + offset);
}
constexpr size_t kReadAhead = 4;

// Starts reading the fields of an installable the index copies, a few of the record's lines.
void prefetchFiled(const Installable* record) {
  for (const void* field : {static_cast<const void*>(&record->ComponentType),
                            static_cast<const void*>(&record->ComponentName),
                            static_cast<const void*>(&record->Filename),
                            static_cast<const void*>(&record->ComponentVersion),
                            static_cast<const void*>(&record->DeviceGuid),
                            static_cast<const void*>(&record->TargetGUIDs)})
    __builtin_prefetch(field);
}

// Starts reading the texts of an installable the index copies that lie outside it.
void prefetchTexts(const Installable& record) {
  __builtin_prefetch(record.DeviceGuid.data());
  const auto& targets = record.TargetGUIDs.get();
  if (!targets.empty()) {
    __builtin_prefetch(targets.data());
    __builtin_prefetch(targets.front().data());
  }
}

// A piece of a text buffer that may still grow.
struct Span {
  uint32_t begin = 0;
  uint32_t size = 0;
};

// One file under one target, as the call began. Nothing is added during a call and no group or
// target is removed, so the pointers into the registry hold; the registry keeps each record alive
// until its filings are removed, and the call keeps the removed ones until its end.
struct Filing {
  const std::string* type = nullptr;    // the index's copy of the group map's key
  const std::string* target = nullptr;  // the group's own key
  Components* components = nullptr;     // the group's files under that target
  Components::Files::const_iterator node;
  const Installable* item = nullptr;
  // Copied into FilingIndex::keyText_, where they sit together and outlive removals: the record's
  // name and version, the file key, and the device key (upper-cased "CLASS$FIRST-TARGET").
  Span name;
  Span version;
  Span file;
  Span device;
  // The record's own TargetGUIDs, trimmed and upper-cased: spans of FilingIndex::targetText_.
  uint32_t targetsBegin = 0;
  uint32_t targetsEnd = 0;
  // The next filing with the same name, first target and file, or kNone.
  uint32_t nextSameName = kNone;
  uint32_t nextSameDevice = kNone;
  uint32_t nextSameFile = kNone;
  // The first filing with the same name (ignoring case), device key and file (the file's once
  // FilingIndex::chainFiles has run, as nextSameFile).
  uint32_t firstOfName = kNone;
  uint32_t firstOfDevice = kNone;
  uint32_t firstOfFile = kNone;
  // The record's type is the group's key and its Filename the file key: removing the record
  // removes the filings of this filing's own file.
  bool plain = false;
  bool removed = false;  // its file was removed from its target during the call
};

// Filings in visiting order: first and last of a chain threaded through the filings.
struct Chain {
  uint32_t first = kNone;
  uint32_t last = kNone;
};

using text::FoldEqual;
using text::FoldHash;

// Whether any of `names` is the name of a filed record, compared as the index's name table does.
// When none is, the call can change nothing and needs no index.
bool anyNameFiled(const RegistryInterface& registry, const std::vector<std::string>& names) {
  if (names.empty()) return false;
  const auto groups = registry.GetAllComponentGroups();
  // The names are mostly taken from this registry in its own order, so its first record is
  // mostly among them: a look at it spares the table of names.
  for (const auto& [type, group] : groups) {
    if (!group || group->Targets().empty()) continue;
    const Components& components = group->Targets().begin()->second;
    if (components.Empty()) continue;
    const std::string_view first = components.Entries().begin()->second->ComponentName;
    for (const std::string& name : names) {
      if (text::equalFold(name, first)) return true;
    }
    break;
  }
  // The names are few and the records many: the records are looked up among the names, and the
  // walk ends at the first one found.
  FlatMap<std::string_view, bool, FoldHash, FoldEqual> wanted;
  wanted.reserve(names.size());
  for (const std::string& name : names) wanted.try_emplace(name, true);
  for (const auto& [type, group] : groups) {
    if (!group) continue;
    for (const auto& [target, components] : group->Targets()) {
      for (const auto& [file, record] : components.Entries()) {
        if (wanted.find(record->ComponentName) != nullptr) return true;
      }
    }
  }
  return false;
}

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
  // Built in three passes. The maps are walked in key order, which at thousands of components jumps
  // all over the heap; the records (and the file keys filed beside them) are then read once each in
  // address order, where they were allocated side by side; the look-up tables are filled last in
  // visiting order from the index's own copies of the keys.
  explicit FilingIndex(const RegistryInterface& registry)
      : registry_(registry), groups_(registry.GetAllComponentGroups()) {
    size_t count = 0;
    for (const auto& [type, group] : groups_) {
      if (!group) continue;
      for (const auto& [target, components] : group->Targets()) count += components.Size();
    }
    filings_.reserve(count);
    // Each record with a filing that holds it, in address order.
    std::vector<std::pair<const Installable*, uint32_t>> byAddress;
    byAddress.reserve(count);
    std::set<const ComponentGroup*> seenGroups;
    for (const auto& [type, group] : groups_) {
      if (!group) continue;
      // A group registered under two types files each record twice: then only the maps can tell
      // whether a removal through one type took a filing of the other.
      if (!seenGroups.insert(group.get()).second) sharedGroups_ = true;
      for (auto& [target, components] : group->Targets()) {
        const auto& files = components.Entries();
        for (auto node = files.begin(); node != files.end(); ++node) {
          const auto at = static_cast<uint32_t>(filings_.size());
          Filing& filing = filings_.emplace_back();
          filing.type = &type;
          filing.target = &target;
          filing.components = &components;
          filing.node = node;
          filing.item = node->second.get();
          byAddress.emplace_back(filing.item, at);
        }
      }
    }

    std::sort(byAddress.begin(), byAddress.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return std::less<const Installable*>{}(a.first, b.first);
      return a.second < b.second;
    });
    keyText_.reserve(count * 64);
    targetSpans_.reserve(count);
    uint32_t first = kNone;  // the first filing of the record read last
    for (size_t i = 0; i < byAddress.size(); ++i) {
      // The record further ahead, and the texts of the one nearer, which only its read tells.
      if (i + 2 * kReadAhead < byAddress.size()) prefetchFiled(byAddress[i + 2 * kReadAhead].first);
      if (i + kReadAhead < byAddress.size()) prefetchTexts(*byAddress[i + kReadAhead].first);
      const auto [record, at] = byAddress[i];
      Filing& filing = filings_[at];
      const std::string& file = filing.node->first;
      if (first != kNone && filings_[first].item == record) {  // under another target
        const Filing& same = filings_[first];
        filing.targetsBegin = same.targetsBegin;
        filing.targetsEnd = same.targetsEnd;
        filing.name = same.name;
        filing.version = same.version;
        filing.device = same.device;
        filing.file = file == record->ComponentName ? same.name : append(file);
      } else {
        first = at;
        filing.targetsBegin = static_cast<uint32_t>(targetSpans_.size());
        for (const std::string& guid : record->TargetGUIDs) {
          const std::string_view trimmed = text::trim(guid);
          targetSpans_.push_back(
              {static_cast<uint32_t>(targetText_.size()), static_cast<uint32_t>(trimmed.size())});
          commonrules::AppendUpper(targetText_, trimmed);
        }
        filing.targetsEnd = static_cast<uint32_t>(targetSpans_.size());
        filing.name = append(record->ComponentName);
        filing.version = append(record->ComponentVersion);
        filing.file = file == record->ComponentName ? filing.name : append(file);
        // Filed once, under its first target: a similar candidate's targets all lie within the
        // entry's, so looking up each of the entry's targets meets every candidate exactly once.
        const auto start = static_cast<uint32_t>(keyText_.size());
        commonrules::AppendUpper(keyText_, record->DeviceGuid);
        keyText_ += '$';
        if (filing.targetsBegin != filing.targetsEnd) keyText_ += ownTarget(filing.targetsBegin);
        filing.device = {start, static_cast<uint32_t>(keyText_.size()) - start};
      }
      filing.plain = record->ComponentType == *filing.type && record->Filename == file;
    }

    // The key text is complete: from here on it never moves, and the tables view it.
    byName_.reserve(count);
    byDeviceTarget_.reserve(count);
    for (uint32_t at = 0; at < filings_.size(); ++at) {
      Filing& filing = filings_[at];
      Chain& names = byName_.try_emplace(Text(filing.name)).first->second;
      chain(names, at, &Filing::nextSameName);
      filing.firstOfName = names.first;
      Chain& devices = byDeviceTarget_.try_emplace(Text(filing.device)).first->second;
      chain(devices, at, &Filing::nextSameDevice);
      filing.firstOfDevice = devices.first;
    }
  }

  // The record of the first filing of the name that no removal has touched, kept alive for the
  // caller (FindComponentByName against the registry as it is now); null when none.
  // `first` is FirstOf(name).
  std::pair<InstallableRef, uint32_t> FindLive(uint32_t first) const {
    for (uint32_t index = first; index != kNone; index = filings_[index].nextSameName) {
      const Filing& filing = filings_[index];
      if (filing.removed) continue;
      if (!sharedGroups_) return {filing.node->second, index};
      InstallableRef live = filing.components->Find(std::string(Text(filing.file)));
      if (live.get() == filing.item) return {std::move(live), index};
    }
    return {nullptr, kNone};
  }

  // RemoveComponent(its type, it) for the record of a live filing, without scanning every target
  // of the group: only the targets that held its file when the call began can hold it now. The
  // records of the removed filings are added to `removed`.
  void Remove(uint32_t foundAt, std::vector<InstallableRef>& removed) {
    chainFiles();
    const Filing& found = filings_[foundAt];
    const Installable& installable = *found.item;
    const std::string& type = installable.ComponentType;
    uint32_t index = kNone;
    if (found.plain) {
      index = found.firstOfFile;  // the group of its type holds it
    } else {
      if (registry_.GetComponentGroup(type) == nullptr) {
        logger::Debug("Component group not found in registry", "type", type);
        return;
      }
      const auto* files = filesOf_.find(FileKey{type, installable.Filename});
      if (files == nullptr) return;
      index = files->second.first;
    }
    // The filings of the type are in this group (no group is replaced during the call). A filing
    // already removed can no longer be found in its target.
    for (; index != kNone; index = filings_[index].nextSameFile) {
      Filing& filing = filings_[index];
      if (filing.removed) continue;
      filing.removed = true;
      if (sharedGroups_) {
        InstallableRef record = filing.components->Find(installable.Filename);
        if (!filing.components->Remove(installable.Filename)) continue;
        removed.push_back(std::move(record));
      } else {
        removed.push_back(filing.node->second);
        filing.components->Erase(filing.node);
      }
      logger::Debug("Removed component from registry", "filename", installable.Filename, "type",
                    type, "target", *filing.target);
    }
  }

  // Starts reading the map entry of a live filing (kNone: none), and the fields of its record a
  // removal reads, into cache.
  void Prefetch(uint32_t at) const {
    if (at == kNone || filings_[at].removed || sharedGroups_) return;
    const Filing& filing = filings_[at];
    __builtin_prefetch(&*filing.node);
    prefetchFiled(filing.item);  // a removal reads only its type and file
  }

  // The first filing of the name, ignoring case, as of the call's start; kNone when none.
  uint32_t FirstOf(std::string_view name) const {
    const auto* found = byName_.find(name);
    return found == nullptr ? kNone : found->second.first;
  }
  const Filing& At(uint32_t at) const { return filings_[at]; }
  std::string_view Text(Span span) const {
    return std::string_view(keyText_).substr(span.begin, span.size);
  }

  // FindSimilarComponentsInRegistry for the record of a filing, as of the call's start: visits each
  // similar filing (in another order, which no caller reads).
  template <class Visit> void ForEachSimilar(uint32_t entryAt, Visit&& visit) const {
    const Filing& entry = filings_[entryAt];
    const Installable& record = *entry.item;
    if (!registry_.HasComponentType(record.ComponentType)) return;
    // The entry's own targets are the spans made from its TargetGUIDs: sorted, without repeats.
    std::vector<std::string_view>& own = ownScratch_;
    own.clear();
    for (uint32_t span = entry.targetsBegin; span != entry.targetsEnd; ++span)
      own.push_back(ownTarget(span));
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    // The entry is filed under its own class and first target, and the candidates without
    // targets of a class are the same for every entry of that class.
    const std::string_view entryFirst =
        entry.targetsBegin == entry.targetsEnd ? std::string_view() : ownTarget(entry.targetsBegin);
    const std::string_view entryKey = Text(entry.device);
    const std::string_view classKey = entryKey.substr(0, entryKey.size() - entryFirst.size());
    auto chainOf = [&](std::string_view firstTarget) {
      if (firstTarget == entryFirst) return entry.firstOfDevice;
      if (firstTarget.empty()) {
        // The key "CLASS$" is the front of the entry's own key, which the index's text holds.
        if (classKey != noTargetClass_) {
          const auto* found = byDeviceTarget_.find(classKey);
          noTargetClass_ = classKey;
          noTargetFirst_ = found == nullptr ? kNone : found->second.first;
        }
        return noTargetFirst_;
      }
      std::string& key = keyScratch_;  // "CLASS$FIRST-TARGET"
      key.assign(classKey);
      key += firstTarget;
      const auto* found = byDeviceTarget_.find(std::string_view(key));
      return found == nullptr ? kNone : found->second.first;
    };
    auto collect = [&](std::string_view firstTarget) {
      for (uint32_t index = chainOf(firstTarget); index != kNone;
           index = filings_[index].nextSameDevice) {
        const Filing& filing = filings_[index];
        bool within = true;
        for (uint32_t span = filing.targetsBegin; within && span != filing.targetsEnd; ++span)
          within = std::binary_search(own.begin(), own.end(), ownTarget(span));
        if (within) visit(filing);
      }
    };
    collect("");  // candidates without targets always qualify
    for (const std::string_view guid : own) {
      if (!guid.empty()) collect(guid);
    }
  }

 private:
  std::string_view ownTarget(uint32_t span) const {
    return std::string_view(targetText_).substr(targetSpans_[span].begin, targetSpans_[span].size);
  }

  Span append(std::string_view text) {
    const Span span{static_cast<uint32_t>(keyText_.size()), static_cast<uint32_t>(text.size())};
    keyText_ += text;
    return span;
  }

  // Most calls remove nothing: the filings are chained by file at the first removal.
  void chainFiles() {
    if (filesChained_) return;
    filesChained_ = true;
    filesOf_.reserve(filings_.size());
    for (uint32_t at = 0; at < filings_.size(); ++at) {
      Filing& filing = filings_[at];
      Chain& files = filesOf_.try_emplace(FileKey{*filing.type, Text(filing.file)}).first->second;
      chain(files, at, &Filing::nextSameFile);
      filing.firstOfFile = files.first;
    }
  }

  void chain(Chain& chain, uint32_t at, uint32_t Filing::*next) {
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
  bool sharedGroups_ = false;
  std::string keyText_;  // complete before any table views it
  std::string targetText_;
  std::vector<Span> targetSpans_;
  // Reused by every similarity look-up of the call.
  mutable std::vector<std::string_view> ownScratch_;
  mutable std::string keyScratch_;
  // The last class looked up for candidates without targets ("CLASS$") and its first filing.
  mutable std::string_view noTargetClass_;  // a view of keyText_
  mutable uint32_t noTargetFirst_ = kNone;
  FlatMap<std::string_view, Chain, FoldHash, FoldEqual> byName_;
  FlatMap<std::string_view, Chain> byDeviceTarget_;  // "CLASS$FIRST-TARGET"
  FlatMap<FileKey, Chain, FileKeyHash> filesOf_;     // once chainFiles has run
  bool filesChained_ = false;
};

// Sorts texts in byte order and drops repeats. The first eight bytes of each, as one number, settle
// most comparisons without reading the texts, which lie all over the heap.
void sortUnique(std::vector<std::string_view>& texts) {
  auto head = [](std::string_view text) {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(value); ++i) {
      value <<= 8;
      if (i < text.size()) value |= static_cast<unsigned char>(text[i]);
    }
    return value;
  };
  std::vector<std::pair<uint64_t, std::string_view>> keyed;
  keyed.reserve(texts.size());
  for (const std::string_view text : texts) keyed.emplace_back(head(text), text);
  std::sort(keyed.begin(), keyed.end());
  texts.clear();
  for (const auto& [value, text] : keyed) {
    if (texts.empty() || texts.back() != text) texts.push_back(text);
  }
}

// Frees the removed records in address order (each was allocated next to the last), reading the
// next one ahead.
void release(std::vector<InstallableRef>& records) {
  std::sort(records.begin(), records.end(), [](const InstallableRef& a, const InstallableRef& b) {
    return std::less<const Installable*>{}(a.get(), b.get());
  });
  for (size_t i = 0; i < records.size(); ++i) {
    if (i + 1 < records.size()) prefetch(records[i + 1].get());
    records[i].reset();
  }
}

// A lower rank wins a tie of versions; -1 (an unlisted extension) wins over all.
int extensionRank(std::string_view name) { return payload::GetFileExtension(name); }

bool isRefinableType(std::string_view type) {
  return type == "A" || type == "B" || type == "B+" || type == "B-" || type == "C" || type == "D";
}

constexpr int kRankUnread = INT32_MIN;

// A similar component: its name as filed, and the version of the first component of that name.
struct Similar {
  std::string_view name;
  std::string_view version;
  const Installable* first;  // FindComponentByName(name) as of the call's start
};

// Names and versions view records the call's index keeps alive.
struct Selection {
  std::string_view name;
  std::string_view version;
  const Installable* first;
  int rank = -1;
  bool meetsMinimum = false;
};

// Names view the index's texts, as the similar components' names do.
struct Choice {
  std::string_view selected;
  const Installable* winner = nullptr;  // FindComponentByName(selected) as of the call's start
  std::vector<std::string_view> keep;
};

class Refiner {
 public:
  // The entry is the first filing of its name. The call's scratch list takes the entry's software
  // key names, viewed in its catalogue entry, for as long as the refiner lives.
  Refiner(const FilingIndex& index, uint32_t entryAt, bool pldmMode, std::string_view minVersion,
          std::vector<std::string_view>& keyNames)
      : index_(index), entryAt_(entryAt), entry_(*index.At(entryAt).item), pldmMode_(pldmMode),
        minVersion_(minVersion), swKeyNames_(keyNames) {
    keyNames.clear();
    for (const auto& key : entry_.ManifestEntry->SWKeys) keyNames.emplace_back(key.Name);
  }

  // The similar components by name (byte order), each name once, into the caller's list.
  void SimilarVersions(std::vector<Similar>& out) const {
    out.clear();
    index_.ForEachSimilar(entryAt_, [&](const Filing& filing) {
      const Filing& first = index_.At(filing.firstOfName);
      out.push_back({index_.Text(filing.name), index_.Text(first.version), first.item});
    });
    std::sort(out.begin(), out.end(),
              [](const Similar& a, const Similar& b) { return a.name < b.name; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const Similar& a, const Similar& b) { return a.name == b.name; }),
              out.end());
  }

  Choice SelectHighest(const std::vector<Similar>& similar) const {
    Choice choice;
    // The entry's rank is read at the first tie, if any: mostly the entry meets only itself.
    Selection selection{entry_.ComponentName, entry_.ComponentVersion, &entry_, kRankUnread};
    for (const auto& [name, version, first] : similar) {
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
        selection = {name, version, first, rank};
      } else if (value > 0 || rank > rankOf(selection)) {
        logger::Debug("Identified lower version of component", "name", name);
      } else {
        logger::Debug("Identified higher preference of component", "name", name);
        selection = {name, version, first, rank};
      }
    }
    choice.selected = selection.name;
    choice.winner = selection.first;
    return choice;
  }

  Choice SelectMinimum(const std::vector<Similar>& similar) const {
    Choice choice;
    Selection selection{entry_.ComponentName, entry_.ComponentVersion, &entry_,
                        extensionRank(entry_.ComponentName)};
    selection.meetsMinimum = meetsMinimum(selection.version, selection.name);
    for (const auto& [name, version, first] : similar) {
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
        selection = {name, version, first, rank, similarMeets};
    }
    if (selection.meetsMinimum) {
      logger::Debug("Selected minimum version component that meets requirement", "component",
                    selection.name, "version", selection.version, "minVersion", minVersion_);
    } else {
      logger::Warn("No component meets minimum version, selected highest available", "component",
                   selection.name, "version", selection.version, "minVersion", minVersion_);
    }
    choice.selected = selection.name;
    choice.winner = selection.first;
    return choice;
  }

  void CollectOutdated(const std::vector<Similar>& similar, const Choice& choice,
                       std::vector<std::string_view>& removal) const {
    for (const auto& [name, version, first] : similar) {
      if (text::equalFold(name, choice.selected) || text::listContainsFold(choice.keep, name))
        continue;
      if (!shouldRemove(name, *first, choice.winner)) continue;
      removal.push_back(name);
      logger::Debug("Marked component for removal as similar component selected", "removed", name,
                    "selected", choice.selected);
      if (pldmMode_) collectPrerequisites(name, *first, removal);
    }
  }

 private:
  bool keepsAsProduct(std::string_view name, Choice& choice) const {
    if (!text::listContainsFold(entry_.MultiComponents, name)) return false;
    logger::Debug("Component is part of product, shouldn't be removed from registry", "name", name);
    choice.keep.emplace_back(name);
    return true;
  }

  static int rankOf(Selection& selection) {
    if (selection.rank == kRankUnread) selection.rank = extensionRank(selection.name);
    return selection.rank;
  }

  common::Result<int> compare(const Selection& selection, std::string_view other,
                              payload::TextsView targets) const {
    return versionid::CompareVersions(entry_.DeviceGuid, selection.version, other, "", targets,
                                      text::dottedExtension(selection.name), swKeyNames_);
  }

  bool meetsMinimum(std::string_view version, std::string_view fileName) const {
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

  // The candidate is FindComponentByName(name).
  bool shouldRemove(std::string_view name, const Installable& candidate,
                    const Installable* winner) const {
    if (candidate.IsPreReqComponent && text::listContainsFold(entry_.PreReqComponents, name)) {
      logger::Debug("Keeping prerequisite component: iterating component depends on it", "prereq",
                    name, "parent", entry_.ComponentName);
      return false;
    }
    if (winner && text::listContainsFold(winner->PreReqComponents, name)) {
      logger::Debug("Keeping prerequisite component: selected/winning component depends on it",
                    "prereq", name, "selected", winner->ComponentName);
      return false;
    }
    if (pldmMode_ && text::listContainsFold(candidate.PreReqComponents, entry_.ComponentName)) {
      logger::Debug("Keeping parent component in PLDM mode: it owns prereq", "parent", name,
                    "prereq", entry_.ComponentName);
      return false;
    }
    if (pldmMode_ && candidate.HasSelfDependency) {
      logger::Debug(
          "Keeping self-dependency update target in PLDM mode: will be refined by non-PLDM pass",
          "component", name);
      return false;
    }
    return true;
  }

  // The removed component is FindComponentByName(removedName).
  void collectPrerequisites(std::string_view removedName, const Installable& removed,
                            std::vector<std::string_view>& removal) const {
    for (const std::string& prereq : removed.PreReqComponents) {
      if (text::listContainsFold(entry_.PreReqComponents, prereq)) continue;
      if (text::equalFold(prereq, entry_.ComponentName)) continue;
      if (index_.FirstOf(prereq) == kNone) continue;
      removal.push_back(prereq);
      logger::Debug("Marked prerequisite component for removal", "prereq", prereq, "for",
                    removedName);
    }
  }

  const FilingIndex& index_;
  uint32_t entryAt_;
  const Installable& entry_;
  bool pldmMode_;
  std::string_view minVersion_;  // the call's, which outlives the refiner
  const std::vector<std::string_view>& swKeyNames_;
};

}  // namespace

constants::ZoltraReturnCode RefineRegistry(RegistryInterface& registry,
                                           const std::vector<std::string>& names, bool pldmMode,
                                           std::string_view minVersion) {
  logger::Debug("Refining registry: filtering similar components", "count", names.size(), "pldm",
                pldmMode, "minVersion", minVersion);
  if (!anyNameFiled(registry, names)) {
    for (const std::string& name : names)
      logger::Debug("Component not found in registry", "name", name);
    return constants::ZoltraReturnCode::Success;
  }
  const bool minimumMode = pldmMode && !minVersion.empty();
  FilingIndex index(registry);
  // Names to remove. They view texts the index and the records hold until the end of the call
  // (removed records are freed last), and are removed in byte order, each once.
  std::vector<std::string_view> removal;
  removal.reserve(names.size());

  // The names are looked up first, so the records can be read ahead.
  std::vector<uint32_t> entries;
  entries.reserve(names.size());
  for (const std::string& name : names) entries.push_back(index.FirstOf(name));
  // Lists every refiner of the call fills anew.
  std::vector<std::string_view> keyNames;
  std::vector<Similar> similar;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i + kReadAhead < names.size() && entries[i + kReadAhead] != kNone)
      prefetch(index.At(entries[i + kReadAhead]).item);
    const uint32_t entryAt = entries[i];
    if (entryAt == kNone) {
      logger::Debug("Component not found in registry", "name", names[i]);
      continue;
    }
    const Installable& entry = *index.At(entryAt).item;
    if (!isRefinableType(entry.ComponentType)) {
      logger::Debug("Filtering not required for component", "name", entry.ComponentName, "type",
                    entry.ComponentType);
      continue;
    }
    const Refiner refiner(index, entryAt, pldmMode, minVersion, keyNames);
    refiner.SimilarVersions(similar);
    const Choice choice =
        minimumMode ? refiner.SelectMinimum(similar) : refiner.SelectHighest(similar);
    logger::Debug("Marking outdated components for removal from registry and unOrdered list");
    refiner.CollectOutdated(similar, choice, removal);
  }

  sortUnique(removal);
  std::vector<uint32_t> firsts;
  firsts.reserve(removal.size());
  for (const std::string_view name : removal) firsts.push_back(index.FirstOf(name));
  std::vector<InstallableRef> removed;
  removed.reserve(removal.size());
  for (size_t i = 0; i < removal.size(); ++i) {
    if (i + kReadAhead < removal.size()) index.Prefetch(firsts[i + kReadAhead]);
    // Holds the record while its filings go.
    const auto [found, foundAt] = index.FindLive(firsts[i]);
    if (!found) continue;
    index.Remove(foundAt, removed);
    logger::Debug("Removed component from registry (deferred)", "name", removal[i]);
  }
  release(removed);
  return constants::ZoltraReturnCode::Success;
}

}  // namespace solver::registry
