/*
 * Builds, for each server generation in a request, a pool of candidate components drawn from the
 * loaded manifests. Loading checks the member rules and yields one file per member in request
 * order. Members with a generation then each fill a pool, entries of the member without one are
 * added to the pools whose platforms they match, and last FinishIndex derives the target index
 * from the finished pools. That order matters, because the second pass filters on platform IDs set
 * by the first, and later entries can replace what a slot holds. Pools point into the loaded files
 * instead of copying entries, so they share ownership of those files.
 */
#include "lib/cbl/resolve_dependencies/generation_pool.hpp"

#include <algorithm>
#include <cassert>

#include "common/text.hpp"
#include "lib/logger/logger.hpp"

namespace solver::cbl::resolve_dependencies {
namespace {

using common::text::asciiUpper;
using common::text::equalsIgnoreCase;
using common::text::trimSpace;

// Names match after trimming and without regard to ASCII case, and one common name is enough. An
// empty list on either side gives false, so the caller must deal with "no restriction" before
// calling.
bool osNamesOverlap(std::span<const payload::SupportedOS> entryOS,
                    const std::vector<std::string>& poolOS) {
  for (const payload::SupportedOS& os : entryOS) {
    for (std::string_view name : os.Names) {
      for (const std::string& wanted : poolOS) {
        if (equalsIgnoreCase(trimSpace(name), trimSpace(wanted))) return true;
      }
    }
  }
  return false;
}

// Every picked name must be a file of some loaded bundle; the first one missing, in request order,
// is reported.
common::Status validateSelectedComponents(const std::vector<std::string>& componentsSelected,
                                          const LoadedFiles& files) {
  // Keys are views of the request's own strings, which outlive the map. A name picked twice takes
  // one key, and both occurrences are answered by it.
  std::unordered_map<std::string_view, bool> found;
  found.reserve(componentsSelected.size());
  for (const std::string& name : componentsSelected) found.emplace(name, false);
  for (const LoadedFile& file : files) {
    for (const payload::ManifestBundle& bundle : file->Manifests) {
      for (const auto* list : {&bundle.Manifest, &bundle.Prerequisites}) {
        for (const payload::ManifestEntry& entry : *list) {
          for (const payload::ManifestFile& f : entry.Files) {
            // Nameless files never mark a pick, which agrees with indexEntry leaving them out of
            // the pool. An empty picked name is therefore reported as not found.
            if (f.Name.empty()) continue;
            if (auto pick = found.find(f.Name); pick != found.end()) pick->second = true;
          }
        }
      }
    }
  }
  // Walks the request again instead of the map, whose order is unspecified, so the name reported
  // is the same on each run.
  for (const std::string& name : componentsSelected) {
    if (!found.at(name)) {
      logger::Warn(
          "validateSelectedComponents: selected component not found in any manifest referenced by the request",
          "name", name);
      return utils::ErrSelectedComponentNotFound;
    }
  }
  return common::okStatus();
}

// Manifest goes before Prerequisites on purpose: within one origin the first entry for a file name
// stays, so a file listed in both is filed as an ordinary component and not as a prerequisite.
void indexManifestEntries(GenerationPool& pool, const payload::ManifestBundle& bundle,
                          ComponentOrigin origin, const PickedNames& picked) {
  for (const payload::ManifestEntry& entry : bundle.Manifest)
    indexEntry(pool, entry, origin, false, picked);
  for (const payload::ManifestEntry& entry : bundle.Prerequisites)
    indexEntry(pool, entry, origin, true, picked);
}

void indexComponentPackageEntries(std::vector<GenerationPool*>& pools,
                                  const payload::ManifestBundle& bundle,
                                  const PickedNames& picked) {
  // The same order as for Tresk entries, so a file in both lists keeps its ordinary entry here
  // too.
  for (const auto& [list, prerequisite] :
       {std::pair{&bundle.Manifest, false}, std::pair{&bundle.Prerequisites, true}}) {
    for (const payload::ManifestEntry& entry : *list) {
      // One entry can land in several pools, and they all then point to the same record. Unlike
      // Tresk entries, which are filed first and judged in FinishIndex, package entries are
      // filtered by platform before they are filed.
      for (GenerationPool* pool : pools) {
        if (utils::MatchesAnyPlatformID(entry.SupportedProducts, pool->PlatformIDs)) {
          indexEntry(*pool, entry, ComponentOrigin::OriginComponentPackage, prerequisite, picked);
        }
      }
    }
  }
}

}  // namespace

std::vector<std::string> TargetsOf(const payload::ManifestEntry& entry) {
  std::vector<std::string> targets;
  // The presence of devices decides, not whether they have targets: an entry whose single device
  // has a blank target yields an empty list even if its files carry GUIDs. Duplicates and the
  // original letter case are kept.
  if (!entry.Devices.Device.empty()) {
    for (const payload::DeviceEntry& device : entry.Devices.Device) {
      if (!device.Target.empty()) targets.emplace_back(device.Target);
    }
    return targets;
  }
  for (const payload::ManifestFile& file : entry.Files) {
    for (std::string_view guid : file.TargetGUIDs) {
      if (!guid.empty()) targets.emplace_back(guid);
    }
  }
  return targets;
}

// Reads the pool's SupportedOSInfo and PlatformIDs, so both must be set before FinishIndex calls
// this.
bool entryApplicableToGeneration(const payload::ManifestEntry& entry, const GenerationPool& pool) {
  // An empty list on either side means no restriction; osNamesOverlap alone would turn that into a
  // rejection.
  if (!entry.SupportedOperatingSystems.empty() && !pool.SupportedOSInfo.empty() &&
      !osNamesOverlap(entry.SupportedOperatingSystems, pool.SupportedOSInfo)) {
    return false;
  }
  return entry.SupportedProducts.empty() ||
         utils::MatchesAnyPlatformID(entry.SupportedProducts, pool.PlatformIDs);
}

// Must agree with FoldedTextEqual: two texts that compare equal there have to hash alike, or
// look-ups would miss.
size_t FoldedTextHash::operator()(std::string_view text) const {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a over the upper-cased bytes
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only ASCII a to z are folded, so 'a' (97) is hashed as 'A' (65), while other bytes go in
    // unchanged.
    hash = (hash ^ (byte >= 'a' && byte <= 'z' ? byte - 32 : byte)) * 1099511628211ULL;
  }
  return static_cast<size_t>(hash);
}

bool FoldedTextEqual::operator()(std::string_view a, std::string_view b) const {
  return equalsIgnoreCase(a, b);
}

// Works in two passes: the first counts the candidates of each target and queues the listings, the
// second gives each target its stretch of TargetSlots and fills it. The derived tables are cleared
// first, but Discovered flags and DiscoveredCount are left as they are.
void GenerationPool::FinishIndex() {
  TargetIndex.clear();
  TargetIndex.reserve(CandidatePool.size());  // about one target per candidate
  TargetSlots.clear();
  ListingTexts.clear();
  Slots.clear();
  Slots.reserve(CandidatePool.size());
  // Each candidate's targets against the target's range, filled in a second pass so all lists
  // share one array.
  std::vector<std::pair<TargetRange*, TargetListing>> listings;
  listings.reserve(CandidatePool.size());  // most candidates have one target
  // Views into the entry's texts, valid for this pass because the loaded files outlive it.
  struct Key {
    std::string_view target;
    std::string_view version;
    std::string_view extension;
  };
  std::vector<Key> keys;  // one candidate's
  // CandidatePool is sorted by name, so every index list comes out sorted too.
  uint32_t position = 0;
  for (auto& slot : CandidatePool) {
    CandidatePoolEntry& candidate = slot.second;
    // Positions follow the map's name order, so Slots[candidate.Position] is this slot. Adding a
    // candidate later would break that match.
    candidate.Position = position++;
    Slots.push_back(&slot);
    // Targets takes device targets or file targets, never both, whereas the keys gathered below
    // take both. A candidate can thus be found under a file GUID that its Targets list lacks.
    candidate.Targets = TargetsOf(*candidate.Entry);
    candidate.AppliesToGeneration = entryApplicableToGeneration(*candidate.Entry, *this);
    candidate.Picked = false;
    // Each target once, however often and in whatever case the entry names it; an entry has few.
    // The first time a target is met decides what a requirement on it compares: devices come
    // before files.
    keys.clear();
    // Keeps the first version met for a target. If a device gives target T version 1.2 and a file
    // gives t version 3.0, the sole key is T with 1.2 and no extension.
    const auto addKey = [&](std::string_view key, std::string_view version,
                            std::string_view extension) {
      if (key.empty()) return;
      for (const Key& known : keys) {
        if (equalsIgnoreCase(known.target, key)) return;
      }
      keys.push_back({key, version, extension});
    };
    for (const payload::DeviceEntry& device : candidate.Entry->Devices.Device)
      addKey(device.Target, device.Version, {});
    for (const payload::ManifestFile& file : candidate.Entry->Files) {
      // The extension keeps its dot and its case: "fw.v2.EXE" gives ".EXE", and a name without a
      // dot gives an empty text.
      const size_t dot = file.Name.rfind('.');
      const std::string_view extension =
          dot == std::string::npos ? std::string_view() : std::string_view(file.Name).substr(dot);
      for (std::string_view guid : file.TargetGUIDs) addKey(guid, file.Version, extension);
    }
    for (const Key& key : keys) {
      // The look-up ignores case, so an upper-cased string is built just when a target is new.
      auto listed = TargetIndex.find(key.target);
      if (listed == TargetIndex.end())
        listed = TargetIndex.try_emplace(asciiUpper(key.target)).first;
      ++listed->second.Count;
      // The range's start isn't known yet, so its address is kept; unordered_map elements stay put
      // when the table rehashes. The text offset is taken before the append below and is an
      // offset, not a view, because ListingTexts may reallocate. With 10 characters stored,
      // "1.2.3" and ".EXE" take offset 10 and the next listing starts at 19.
      listings.emplace_back(&listed->second,
                            TargetListing{&slot, ListingTexts.size(),
                                          static_cast<uint32_t>(key.version.size()),
                                          static_cast<uint32_t>(key.extension.size())});
      ListingTexts.append(key.version).append(key.extension);
    }
  }
  // The picks name their slots, so marking them needs no search per candidate.
  for (auto& [name, slot] : SelectedIndex) slot->second.Picked = true;
  // Running totals turn counts into starts: counts 2, 1 and 3 give First 0, 2 and 3, and six slots
  // in all.
  uint32_t first = 0;
  for (auto& [target, range] : TargetIndex) {
    range.First = first;
    first += range.Count;
    // From here Count serves as the fill position; the loop below brings it back to its full
    // value. Listings were queued in name order, so each range is filled in name order.
    range.Count = 0;
  }
  TargetSlots.resize(first);
  for (const auto& [range, listing] : listings)
    TargetSlots[range->First + range->Count++] = listing;
}

// Returns null for an unknown name. The match is exact in case, unlike the match on target GUIDs.
const CandidatePoolEntry* GenerationPool::Candidate(const std::string& name) const {
  auto found = CandidatePool.find(name);
  return found == CandidatePool.end() ? nullptr : &found->second;
}

// The early return keeps DiscoveredCount equal to the number of candidates flagged through here,
// however often one is met.
void GenerationPool::MarkDiscovered(CandidatePoolEntry& candidate) {
  if (candidate.Discovered) return;
  candidate.Discovered = true;
  ++DiscoveredCount;
}

// The span points into TargetSlots, so it's valid until the index is built again. Before
// FinishIndex has run, the result is empty for any target.
std::span<const TargetListing> GenerationPool::CandidatesForTarget(std::string_view target) const {
  auto found = TargetIndex.find(target);
  if (found == TargetIndex.end()) return {};
  return {TargetSlots.data() + found->second.First, found->second.Count};
}

// An entry is filed once per named file, so one record may stand behind several slots. Runs before
// FinishIndex, which fills the fields left at their defaults here.
void indexEntry(GenerationPool& pool, const payload::ManifestEntry& entry, ComponentOrigin origin,
                bool fromPrerequisites, const PickedNames& picked) {
  for (const payload::ManifestFile& file : entry.Files) {
    if (file.Name.empty()) continue;
    // One search serves both as the test for an existing slot and as the hint for the insertion.
    auto slot = pool.CandidatePool.lower_bound(std::string_view(file.Name));
    const bool inserted =
        slot == pool.CandidatePool.end() || std::string_view(slot->first) != file.Name;
    if (inserted) {
      slot = pool.CandidatePool.emplace_hint(slot, std::piecewise_construct,
                                             std::forward_as_tuple(file.Name), std::tuple<>());
    }
    // Say two Tresk entries and then two package entries all name a.exe: the first Tresk entry is
    // filed, the second ignored, the first package entry takes over, and the last is ignored
    // because the slot's origin is now the package.
    if (inserted || (slot->second.Origin == ComponentOrigin::OriginTRESK &&
                     origin == ComponentOrigin::OriginComponentPackage)) {
      slot->second = CandidatePoolEntry{&entry, origin, fromPrerequisites, {}, false};
    }
    // The slot keeps its place when a later entry replaces what it holds.
    if (picked.count(file.Name) != 0) pool.SelectedIndex.try_emplace(slot->first, &*slot);
  }
}

// Stops at the first failure. On success files[i] belongs to members[i], which the pool builder
// relies on when it walks both by index.
common::Result<LoadedFiles>
loadAllMemberManifests(const std::vector<ResolveDependenciesMember>& members) {
  LoadedFiles files;
  files.reserve(members.size());
  std::unordered_set<std::string> generations;
  bool haveComponentPackages = false;
  for (const ResolveDependenciesMember& member : members) {
    // A member with a generation is a Tresk member; an empty generation marks the
    // component-package member. Both limits are checked before the member's own file is loaded.
    if (!member.ServerGeneration.empty()) {
      if (!generations.insert(member.ServerGeneration).second) {
        logger::Warn(
            "loadAllMemberManifests: rejecting request: more than one TRESK member for the same generation",
            "generation", member.ServerGeneration, "baseBundleTRESKId", member.BaseBundleTRESKId);
        return utils::ErrTooManyTRESKMembers;
      }
    } else if (haveComponentPackages) {
      logger::Warn(
          "loadAllMemberManifests: rejecting request: more than one component-package member",
          "baseBundleTRESKId", member.BaseBundleTRESKId);
      return utils::ErrTooManyComponentPackageMembers;
    } else {
      haveComponentPackages = true;
    }
    common::Result<std::string> path =
        utils::ManifestPkgDetailsPath(member.ComponentLocation, member.BaseBundleTRESKId);
    if (!path.ok()) {
      logger::Error("loadAllMemberManifests: invalid member path", "baseBundleTRESKId",
                    member.BaseBundleTRESKId, "componentLocation", member.ComponentLocation,
                    "error", path.error());
      return std::move(path).error();
    }
    common::Result<LoadedFile> file = utils::LoadPkgDetailsInArena<payload::PackagesInfo>(*path);
    if (!file.ok()) {
      logger::Error("loadAllMemberManifests: failed to load pkg_details.json", "baseBundleTRESKId",
                    member.BaseBundleTRESKId, "path", *path, "error", file.error());
      return std::move(file).error();
    }
    files.push_back(std::move(file).value());
  }
  return files;
}

common::Result<GenerationPools>
BuildGenerationPools(const std::vector<std::string>& componentsSelected,
                     const std::vector<ResolveDependenciesMember>& members) {
  logger::Info("BuildGenerationPools: starting", "memberCount", members.size());
  common::Result<LoadedFiles> loaded = loadAllMemberManifests(members);
  if (!loaded.ok()) return std::move(loaded).error();
  return BuildGenerationPoolsFromFiles(componentsSelected, members, std::move(loaded).value());
}

common::Result<GenerationPools>
BuildGenerationPoolsFromFiles(const std::vector<std::string>& componentsSelected,
                              const std::vector<ResolveDependenciesMember>& members,
                              LoadedFiles loaded) {
  // One file per member, in order; a mismatch is a caller bug, not bad input.
  assert(loaded.size() == members.size());
  GenerationPools result;
  // The files reach their shared home before any entry is indexed, since the pools keep plain
  // pointers into them.
  result.Files = std::make_shared<const LoadedFiles>(std::move(loaded));
  const LoadedFiles& files = *result.Files;

  common::Status valid = validateSelectedComponents(componentsSelected, files);
  if (!valid.ok()) return std::move(valid).error();
  // Built after validation, so each pick is known to exist in some file, though not necessarily in
  // each generation's pool.
  const PickedNames picked(componentsSelected.begin(), componentsSelected.end());

  std::vector<GenerationPool*> ordered;  // request order, for the component-package pass
  // The first pass makes the pools. It has to cover all Tresk members before any package entry is
  // placed, wherever the package member stands in the request.
  for (size_t i = 0; i < members.size(); ++i) {
    const ResolveDependenciesMember& member = members[i];
    if (member.ServerGeneration.empty()) continue;
    // Pools is a std::map, whose nodes don't move as it grows, so the pointers kept in `ordered`
    // stay good.
    GenerationPool& pool = result.Pools[member.ServerGeneration];
    pool.Generation = member.ServerGeneration;
    pool.SupportedOSInfo = member.SupportedOSInfo;
    pool.Files = result.Files;
    // Gathers the model mapping over all the member's bundles; platform IDs are resolved once it
    // is complete.
    utils::ModelToPlatformMap models;
    for (const payload::ManifestBundle& bundle : files[i]->Manifests) {
      utils::MergeModelToPlatformID(models, bundle.PrerequisiteOSAndPlatformInformation);
      // With several bundles the last non-empty BundleId stays, and the failure messages quote it.
      if (!bundle.BundleId.empty()) pool.TRESKVersion = bundle.BundleId;
      indexManifestEntries(pool, bundle, ComponentOrigin::OriginTRESK, picked);
    }
    pool.PlatformIDs =
        utils::ToPlatformIDSet(utils::ResolveSelectedPlatformIDs(member.SupportedModels, models));
    logger::Debug("BuildGenerationPools: indexed TRESK member", "generation", pool.Generation,
                  "baseBundleTRESKId", member.BaseBundleTRESKId, "candidateCount",
                  pool.CandidatePool.size(), "selectedCount", pool.SelectedIndex.size(),
                  "platformIDCount", pool.PlatformIDs.size());
    ordered.push_back(&pool);
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (!members[i].ServerGeneration.empty()) continue;
    for (const payload::ManifestBundle& bundle : files[i]->Manifests) {
      indexComponentPackageEntries(ordered, bundle, picked);
    }
    logger::Debug("BuildGenerationPools: indexed CP member", "baseBundleTRESKId",
                  members[i].BaseBundleTRESKId, "bundleCount", files[i]->Manifests.size());
  }
  // Indexing waits until here because package entries may have added slots or replaced their
  // contents. Without a Tresk member there is nothing to index, and the result is an empty set of
  // pools, not an error.
  for (GenerationPool* pool : ordered) pool->FinishIndex();
  logger::Info("BuildGenerationPools: completed", "generationCount", result.Pools.size());
  return result;
}

}  // namespace solver::cbl::resolve_dependencies
