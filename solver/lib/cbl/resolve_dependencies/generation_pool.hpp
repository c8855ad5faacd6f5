// One pool of candidate components per server generation: every file of the generation's Tresk
// bundle and of the component-package folder that suits the generation, keyed by file name and
// indexed by target so a requirement looks only at the components that can meet it.
#pragma once

#include <map>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "common/json_arena.hpp"
#include "lib/cbl/resolve_dependencies/models.hpp"
#include "lib/cbl/utils/utils.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/common/text.hpp"

namespace solver::cbl::resolve_dependencies {

// Logged as its number.
enum class ComponentOrigin { OriginTRESK = 0, OriginComponentPackage = 1 };

struct CandidatePoolEntry {
  const payload::ManifestEntry* Entry = nullptr;  // into the loaded files
  ComponentOrigin Origin = ComponentOrigin::OriginTRESK;
  bool FromPrerequisites = false;
  // Filled by GenerationPool::FinishIndex: the entry's targets (device targets, else file targets)
  // and whether it suits the pool's operating systems and platforms.
  std::vector<std::string> Targets;
  bool AppliesToGeneration = false;
  // Whether it is picked (set by FinishIndex) and whether a resolve has picked or pulled it in
  // (set by MarkDiscovered): the resolve asks both of every candidate it meets.
  bool Picked = false;
  bool Discovered = false;
  // Its place in CandidatePool's order, set by FinishIndex, so a resolve keeps its own state per
  // candidate in a table instead of a map by name.
  uint32_t Position = 0;
};

// Target GUIDs hashed and compared ignoring ASCII case, so a look-up needs no upper-cased copy.
struct FoldedTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const;
};
struct FoldedTextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// A member's pkg_details.json, its records in an arena of the document's own: the pools and the
// installables made from them point into it, so it lives as long as the last of them.
using LoadedFile = common::json::InArena<payload::PackagesInfo>;
using LoadedFiles = std::vector<LoadedFile>;

// The picked file names, probed with the catalogue's names as they are.
using PickedNames = std::unordered_set<std::string, payload::TextHash, payload::TextEqual>;

// A candidate as filed in GenerationPool::CandidatePool: its file name and its entry.
using CandidateSlot = std::pair<const std::string, CandidatePoolEntry>;

// A candidate under one of its targets, with what a requirement on that target compares: the
// version of its first device on the target, else of its first file holding it, and that file's
// extension. Copied into the pool's ListingTexts while the index reads the entry anyway, so
// checking a requirement reads neither the entry's devices and files nor its texts again.
struct TargetListing {
  const CandidateSlot* Slot = nullptr;
  size_t TextOffset = 0;  // the version, then the extension
  uint32_t VersionSize = 0;
  uint32_t ExtensionSize = 0;  // from the last dot of the file's name; 0 for a device
};

struct Discovery {
  const CandidateSlot* Slot = nullptr;  // the pool's own
  ComponentOrigin Origin = ComponentOrigin::OriginTRESK;
  bool ViaFallback = false;  // a Tresk component found for a component-package consumer

  const std::string& Name() const { return Slot->first; }
  const payload::ManifestEntry* Entry() const { return Slot->second.Entry; }
};

struct GenerationPool {
  GenerationPool() = default;
  GenerationPool(GenerationPool&&) = default;
  // The tables below live in this pool's arena, so they cannot take another pool's nodes.
  GenerationPool& operator=(GenerationPool&&) = delete;

  // The candidates and the target index are made one after another in this arena and freed with
  // it at once, instead of thousands of nodes scattered over the heap and freed one by one.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> Arena =
      std::make_unique<std::pmr::monotonic_buffer_resource>(16384);
  std::string Generation;
  std::string TRESKVersion;
  // Picked names in this generation -> their slot in CandidatePool.
  std::map<std::string, CandidateSlot*> SelectedIndex;
  std::pmr::map<std::string, CandidatePoolEntry, std::less<>> CandidatePool{Arena.get()};
  size_t DiscoveredCount = 0;  // candidates picked and pulled in so far
  std::vector<std::string> SupportedOSInfo;
  utils::PlatformIDSet PlatformIDs;  // upper-cased
  // Upper-cased target GUID -> where its candidates (those holding it on a device or a file, sorted
  // by name) lie in TargetSlots. The slots are CandidatePool's own, which FinishIndex indexes once
  // the pool is complete.
  struct TargetRange {
    uint32_t First = 0;
    uint32_t Count = 0;
  };
  std::pmr::unordered_map<std::string, TargetRange, FoldedTextHash, FoldedTextEqual> TargetIndex{
      0, FoldedTextHash{}, FoldedTextEqual{}, Arena.get()};
  std::vector<TargetListing> TargetSlots;
  std::string ListingTexts;
  // CandidatePool's slots by Position, filled by FinishIndex.
  std::vector<CandidateSlot*> Slots;
  // Keeps the entries alive for the installables made from them; may be null in hand-built pools.
  std::shared_ptr<const LoadedFiles> Files;

  // Builds TargetIndex and each candidate's Targets, AppliesToGeneration and Position; call once
  // the pool holds all its candidates.
  void FinishIndex();
  const CandidatePoolEntry* Candidate(const std::string& name) const;
  // Flags the candidate as picked or pulled in, once.
  void MarkDiscovered(CandidatePoolEntry& candidate);
  // Candidates for one target, sorted by name; empty for an unknown target.
  std::span<const TargetListing> CandidatesForTarget(std::string_view target) const;
  std::string_view VersionOf(const TargetListing& listing) const {
    return std::string_view(ListingTexts).substr(listing.TextOffset, listing.VersionSize);
  }
  std::string_view ExtensionOf(const TargetListing& listing) const {
    return std::string_view(ListingTexts)
        .substr(listing.TextOffset + listing.VersionSize, listing.ExtensionSize);
  }
  bool IsPicked(const std::string& name) const { return SelectedIndex.count(name) != 0; }
};

struct GenerationPools {
  std::shared_ptr<const LoadedFiles> Files;     // one per member, request order
  std::map<std::string, GenerationPool> Pools;  // by server generation
};

// Targets of an entry: its devices' non-empty targets when it has devices, else its files'.
std::vector<std::string> TargetsOf(const payload::ManifestEntry& entry);
// Operating systems overlap (when both sides list some) and products match (when the entry lists
// some).
bool entryApplicableToGeneration(const payload::ManifestEntry& entry, const GenerationPool& pool);

common::Result<LoadedFiles>
loadAllMemberManifests(const std::vector<ResolveDependenciesMember>& members);

// Loads the members and builds one pool per Tresk member. Fails on a second Tresk member of one
// generation, a second component-package member, a bad path, an unreadable file, or a picked name
// that no loaded bundle lists.
common::Result<GenerationPools>
BuildGenerationPools(const std::vector<std::string>& componentsSelected,
                     const std::vector<ResolveDependenciesMember>& members);

// The same over files already loaded, one per member in request order (the member rules were
// checked while loading).
common::Result<GenerationPools>
BuildGenerationPoolsFromFiles(const std::vector<std::string>& componentsSelected,
                              const std::vector<ResolveDependenciesMember>& members,
                              LoadedFiles loaded);

// Adds every named file of `entry` to the pool: the first entry of an origin wins, and a
// component-package entry replaces a Tresk one of the same file name.
void indexEntry(GenerationPool& pool, const payload::ManifestEntry& entry, ComponentOrigin origin,
                bool fromPrerequisites, const PickedNames& picked);

}  // namespace solver::cbl::resolve_dependencies
