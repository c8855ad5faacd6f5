// Which products of one manifest apply to the server, turned into installables.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/constants/constants.hpp"
#include "lib/core/registry/registry.hpp"
#include "lib/options/pipeline.hpp"
#include "lib/options/product_validator.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::calculate_installset {

// Each name's first position in a list, found ignoring case. Only positions are kept: the names
// are read from the list through `nameAt` (position -> text), so none is copied or upper-cased.
class FoldedNameIndex {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Empties the index, with room for `expected` names without growing.
  void clear(size_t expected = 0) {
    slots_.clear();
    if (expected > 0) slots_.resize(std::max<size_t>(32, std::bit_ceil(2 * (expected + 1))), 0);
    count_ = 0;
  }
  // The first position indexed whose name equals `name` ignoring case, or kNone.
  template <class NameAt> size_t find(std::string_view name, const NameAt& nameAt) const;
  // Indexes `position` for `name` unless a position with the same name is indexed; whether it
  // was. The position may be one the list is about to take: only indexed ones are read.
  template <class NameAt> bool insert(std::string_view name, size_t position, const NameAt& nameAt);

 private:
  static size_t hash(std::string_view name);
  size_t mask() const { return slots_.size() - 1; }
  template <class NameAt> void grow(const NameAt& nameAt);

  std::vector<size_t> slots_;  // position + 1; 0 is empty
  size_t count_ = 0;
};

class ZOLTRAApplicableSet {
 public:
  explicit ZOLTRAApplicableSet(std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions);
  ZOLTRAApplicableSet(const payload::CommonPayloadInterface& request,
                      std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions);
  // The same for a request the set keeps alive: its inventory is read in place, not copied.
  ZOLTRAApplicableSet(std::shared_ptr<const payload::CommonPayloadInterface> request,
                      std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions);

  // The request's inventory when the set holds the request, else the set's own Inventory.
  const payload::Inventory& GetInventory() const {
    return request_ ? request_->GetInventory() : Inventory;
  }

  // Judges every entry in order and appends the accepted installables to `installables`; 2 when
  // there are no entries.
  constants::ZoltraReturnCode
  CreateApplicableSet(const std::vector<payload::ManifestEntry>& entries,
                      std::vector<payload::Installable>& installables,
                      const std::string& manifestType);
  // The same over entries held elsewhere (the request's catalogue), so none is copied.
  constants::ZoltraReturnCode
  CreateApplicableSet(const std::vector<const payload::ManifestEntry*>& entries,
                      std::vector<payload::Installable>& installables,
                      const std::string& manifestType);

  // Judges one product; accepted installables go to the registry when one is given, else to the
  // list. The outcome is that of the product's last file judged.
  bool CheckApplicabilityOfProduct(const payload::ManifestEntry& entry,
                                   std::vector<payload::Installable>& installables,
                                   bool prerequisite, registry::RegistryInterface* registry);
  // Winnowing, duplicate and extra-file checks of a component without minimum active version.
  bool ProcessApplicableComponents(payload::Installable& installable,
                                   const payload::ManifestEntry& entry,
                                   const std::vector<std::string>& fileNames);
  void ProcessSelfDependency(payload::Installable& installable);
  // Drops base-bundle components that a newer similar component of a later bundle supersedes.
  void isSimilarComponentExists(std::vector<std::string>& names,
                                std::vector<payload::Installable>& installables);

  // Moves the installables of ZoltraInstallable into records of their own for the registry to
  // file, so it holds them without a copy each; each without a minimum active version is marked
  // normal, as PopulateRegistryMarkingNormal files it. The list stays empty until GiveBack, which
  // the set calls itself before it reads or changes the list again.
  std::vector<registry::InstallableRef> HandOverMarkingNormal();
  // Puts the handed-over installables back at the front of ZoltraInstallable as it held them;
  // nothing when none are handed over.
  void GiveBack() {
    if (handedOver_) giveBack();
  }

  void SetComponentList(payload::ComponentList list) { ComponentList = std::move(list); }
  void ClearComponentList() { ComponentList.clear(); }

  std::vector<payload::Installable> ZoltraInstallable;
  payload::ZoltraOptions ZoltraOptions;
  std::shared_ptr<engine::ZOLTRAEngineOptions> EngineOptions;
  std::shared_ptr<engine::ProductValidator> MainValidator;
  payload::Inventory Inventory;
  std::shared_ptr<const payload::PackagesInfo> PackagesInfo;
  std::vector<std::string> componentList;
  std::vector<std::string> WinnowedOutComponentList;
  payload::ComponentList ComponentList;

 private:
  friend class ApplicableComponentDS;

  // Appends the name to componentList unless it holds it already, ignoring case.
  void addToComponentList(const std::string& name);
  // The first of ZoltraInstallable whose ComponentName equals the name ignoring case, or null.
  const payload::Installable* firstInstallableNamed(const std::string& name);
  // After an installable was appended to ZoltraInstallable.
  void installableAppended();
  // After names were taken out of componentList, or installables out of ZoltraInstallable.
  void listsChanged() {
    componentKeysSize_ = kUnknown;
    installableKeysSize_ = kUnknown;
  }

  void giveBack();

  std::shared_ptr<const payload::CommonPayloadInterface> request_;
  // The installables handed over, in list order, which the registry's records point into, and
  // the positions of those the hand-over marked normal.
  std::shared_ptr<std::vector<payload::Installable>> handedOver_;
  std::vector<size_t> markedNormal_;
  // Upper-cased names of componentList and of ZoltraInstallable (each name's first position), so
  // neither list is searched for every candidate. Each holds for the list size it records; any
  // other size makes it rebuilt.
  static constexpr size_t kUnknown = static_cast<size_t>(-1);
  FoldedNameIndex componentKeys_;
  size_t componentKeysSize_ = kUnknown;
  FoldedNameIndex installableKeys_;
  size_t installableKeysSize_ = kUnknown;
  // Whether ZoltraInstallable's last element is a candidate still being judged, filled in its slot
  // instead of being moved there once accepted: the name look-ups leave it out.
  bool candidatePending_ = false;
  // Names the lists may still take while CreateApplicableSet judges its entries, so that the
  // indexes are made once with room for them.
  size_t namesExpected_ = 0;
};

// The checks of one candidate against the applicable set's lists.
class ApplicableComponentDS {
 public:
  explicit ApplicableComponentDS(ZOLTRAApplicableSet& set);
  bool CheckPLDMUpdateableWinnowing(payload::Installable& installable);
  bool ProcessPLDMWinnowingCheck(payload::Installable& installable);
  const payload::Installable*
  FindDuplicateInInstallableList(const payload::Installable& installable) const;
  bool ReplacePatchWithBaseInList(const payload::Installable& installable,
                                  const payload::Installable* duplicate);
  bool ProcessDuplicateHandling(const payload::Installable& installable);
  void ProcessMultiFileComponents(payload::Installable& installable,
                                  const payload::ManifestEntry& entry,
                                  const std::vector<std::string>& fileNames);

 private:
  ZOLTRAApplicableSet& set_;
  std::vector<payload::Installable>& installables_;
  std::vector<std::string>& componentList_;
  std::vector<std::string>& winnowedOutComponentList_;
  const payload::Inventory& inventory_;
  const payload::ZoltraOptions& zoltraOptions_;
};

}  // namespace solver::calculate_installset
