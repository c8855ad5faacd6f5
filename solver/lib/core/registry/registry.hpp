// The per-solve store of candidate components of one manifest: install type -> target key -> file
// key -> installable. Keys are exact and case-sensitive; name searches ignore case.
//
// Stored installables are immutable shared records. Reads hand out those records (never a copy of
// the installable); a reader that wants to change one copies it and writes it back through
// UpdateComponent, AddOrUpdateComponent or AddInstallable. Every filing still behaves as its own
// copy: a write replaces the record of the filings it touches and leaves the others alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "lib/common/flat_map.hpp"
#include "lib/constants/constants.hpp"
#include "lib/payload/installable.hpp"

namespace solver::registry {

using payload::Installable;
using InstallableRef = std::shared_ptr<const Installable>;

inline constexpr std::string_view kDefaultTargetKey = "default";

// File key -> installable.
class Components {
 public:
  using Files = std::map<std::string, InstallableRef, std::less<>>;

  // Stores a copy under the file key, replacing any.
  void AddComponent(const std::string& file, const Installable& installable);
  // Stores the shared record itself; for moving filings between maps without copying.
  void AddComponentRef(std::string_view file, InstallableRef installable);
  // The stored installable, or an empty installable.
  const Installable& GetComponent(const std::string& file) const;
  std::vector<Installable> GetComponents(const std::string& file) const;
  // The stored record, or null.
  InstallableRef Find(std::string_view file) const;
  bool HasFile(const std::string& file) const;
  std::vector<std::string> GetAllFiles() const;
  bool Remove(const std::string& file);
  // Removes the filing an iterator of Entries() points at, without looking its file up again.
  void Erase(Files::const_iterator at) { files_.erase(at); }
  // Files another record under the file an iterator of Entries() points at.
  void Replace(Files::const_iterator at, InstallableRef installable) {
    files_.erase(at, at)->second = std::move(installable);
  }
  void Clear() { files_.clear(); }
  size_t Size() const { return files_.size(); }
  bool Empty() const { return files_.empty(); }
  const Files& Entries() const { return files_; }

 private:
  Files files_;
};

// Orders target keys by their upper-cased form, then exactly. Keys stay exact ("abc" and "ABC" are
// two keys) while all keys equal to a GUID ignoring case sit together and are found by one range
// look-up.
struct TargetKeyLess {
  using is_transparent = void;
  // A probe that matches every key equal to `text` ignoring case.
  struct Folded {
    std::string_view text;
  };
  static int foldCompare(std::string_view a, std::string_view b);
  bool operator()(std::string_view a, std::string_view b) const {
    const int folded = foldCompare(a, b);
    return folded != 0 ? folded < 0 : a < b;
  }
  bool operator()(std::string_view a, Folded b) const { return foldCompare(a, b.text) < 0; }
  bool operator()(Folded a, std::string_view b) const { return foldCompare(a.text, b) < 0; }
};

using TargetMap = std::map<std::string, Components, TargetKeyLess>;

// Target key -> components.
class ComponentGroup {
 public:
  void SetComponentsForTarget(const std::string& target, Components components);
  Components* GetComponentsForTarget(const std::string& target);
  const Components* GetComponentsForTarget(const std::string& target) const;
  bool HasTarget(const std::string& target) const { return targets_.count(target) != 0; }
  std::vector<std::string> GetAllTargets() const;
  size_t GetTotalComponentCount() const;
  size_t GetTotalFileCount() const { return GetTotalComponentCount(); }
  void Clear() { targets_.clear(); }
  void AddFileToTarget(const std::string& target, const std::string& file,
                       const Installable& installable);
  void AddFileToTargetList(const std::string& target, const std::string& file,
                           const std::vector<Installable>& list);
  const Installable& GetFileFromTarget(const std::string& target, const std::string& file) const;
  std::vector<Installable> GetFileFromTargetList(const std::string& target,
                                                 const std::string& file) const;
  // Creates the target's components when missing. A key past the last one, as when keys come in
  // order, is added at the end without a search.
  Components& Target(std::string_view target) {
    if (!targets_.empty() && targets_.key_comp()(targets_.rbegin()->first, target))
      return targets_.emplace_hint(targets_.end(), std::string(target), Components{})->second;
    auto at = targets_.lower_bound(target);
    if (at == targets_.end() || targets_.key_comp()(target, at->first))
      at = targets_.emplace_hint(at, std::string(target), Components{});
    return at->second;
  }
  const TargetMap& Targets() const { return targets_; }
  TargetMap& Targets() { return targets_; }
  // The targets whose key equals `target` ignoring case.
  std::pair<TargetMap::const_iterator, TargetMap::const_iterator>
  TargetsIgnoreCase(std::string_view target) const {
    return targets_.equal_range(TargetKeyLess::Folded{target});
  }

 private:
  TargetMap targets_;
};

using ComponentGroupRef = std::shared_ptr<ComponentGroup>;

// The target keys an installable is filed under: its single target, else each target GUID of its
// manifest file, else "default". Unchanged; AddOrUpdateComponent upper-cases them itself. A view of
// the installable's own texts: filing or finding a component copies none of them.
payload::TextsView TargetKeysOf(const Installable& installable);
// The file key PopulateRegistry and AddInstallable use: Filename, else the manifest file's Name.
std::string_view FileKeyOf(const Installable& installable);

class RegistryInterface {
 public:
  virtual ~RegistryInterface() = default;
  virtual void AddInstallable(const Installable& installable) = 0;
  virtual void AddOrUpdateComponent(const Installable& installable) = 0;
  // Every filing of every type and target.
  virtual std::vector<InstallableRef> AllInstallablesFromRegistry() const = 0;
  // Visits the same filings in the same order without copying them into a list; stops when the
  // visitor returns false. The visitor must not change the registry; the references it is given
  // stay valid until the registry changes.
  virtual void VisitInstallables(const std::function<bool(const InstallableRef&)>& visit) const = 0;
  virtual void Clear() = 0;
  virtual void ConvertTypeCDToTypeC() = 0;
  // The first filing whose ComponentName equals the name ignoring case, or null.
  virtual InstallableRef FindComponentByName(std::string_view name) const = 0;
  virtual std::vector<std::string>
  FindSimilarComponentsInRegistry(const Installable& installable) const = 0;
  // A new map holding the registry's own groups.
  virtual std::map<std::string, ComponentGroupRef> GetAllComponentGroups() const = 0;
  // The registry's own group, or null.
  virtual ComponentGroup* GetComponentGroup(const std::string& type) const = 0;
  virtual size_t GetComponentGroupCount() const = 0;
  virtual size_t GetTotalComponentCount() const = 0;
  virtual bool HasComponentType(const std::string& type) const = 0;
  virtual bool HasComponentTypeAndSelected(const std::string& type) const = 0;
  virtual bool HasPLDMComponentsSelectedForUpdate() const = 0;
  virtual std::vector<std::string> ListComponentTypes() const = 0;
  virtual common::Status PopulateRegistry(const std::vector<Installable>& installables) = 0;
  // The same, filing each installable without a minimum active version as normal, as the
  // minimum-version pass that follows the filing would mark it: its records then need no changed
  // copy there. A registry without this filing leaves the marking to that pass.
  virtual common::Status
  PopulateRegistryMarkingNormal(const std::vector<Installable>& installables) {
    return PopulateRegistry(installables);
  }
  // Files the records themselves, as PopulateRegistry files copies of installables. A registry
  // without this filing files copies.
  virtual common::Status PopulateRegistryWithRecords(const std::vector<InstallableRef>& records) {
    std::vector<Installable> copies;
    copies.reserve(records.size());
    for (const auto& record : records) {
      if (record) copies.push_back(*record);
    }
    return PopulateRegistry(copies);
  }
  virtual constants::ZoltraReturnCode RefineRegistry(const std::vector<std::string>& names,
                                                     bool pldmMode,
                                                     std::string_view minVersion) = 0;
  virtual common::Status RegisterComponentGroup(const std::string& type,
                                                ComponentGroupRef group) = 0;
  virtual void RemoveComponent(const std::string& type, const Installable& installable) = 0;
  virtual bool UnregisterComponentGroup(const std::string& type) = 0;
  virtual void UpdateComponent(const Installable& installable) = 0;
  // The same, taking over a changed copy the caller no longer needs instead of copying it again.
  virtual void UpdateComponent(Installable&& installable) {
    UpdateComponent(static_cast<const Installable&>(installable));
  }
};

class Registry final : public RegistryInterface {
 public:
  Registry() = default;

  void AddInstallable(const Installable& installable) override;
  void AddOrUpdateComponent(const Installable& installable) override;
  std::vector<InstallableRef> AllInstallablesFromRegistry() const override;
  void VisitInstallables(const std::function<bool(const InstallableRef&)>& visit) const override;
  void Clear() override { groups_.clear(); }
  void ConvertTypeCDToTypeC() override;
  InstallableRef FindComponentByName(std::string_view name) const override;
  std::vector<std::string>
  FindSimilarComponentsInRegistry(const Installable& installable) const override;
  std::map<std::string, ComponentGroupRef> GetAllComponentGroups() const override {
    return groups_;
  }
  ComponentGroup* GetComponentGroup(const std::string& type) const override;
  size_t GetComponentGroupCount() const override { return groups_.size(); }
  size_t GetTotalComponentCount() const override;
  bool HasComponentType(const std::string& type) const override { return groups_.count(type) != 0; }
  bool HasComponentTypeAndSelected(const std::string& type) const override;
  bool HasPLDMComponentsSelectedForUpdate() const override;
  std::vector<std::string> ListComponentTypes() const override;
  common::Status PopulateRegistry(const std::vector<Installable>& installables) override;
  common::Status
  PopulateRegistryMarkingNormal(const std::vector<Installable>& installables) override;
  common::Status PopulateRegistryWithRecords(const std::vector<InstallableRef>& records) override;
  constants::ZoltraReturnCode RefineRegistry(const std::vector<std::string>& names, bool pldmMode,
                                             std::string_view minVersion) override;
  common::Status RegisterComponentGroup(const std::string& type, ComponentGroupRef group) override;
  void RemoveComponent(const std::string& type, const Installable& installable) override;
  bool UnregisterComponentGroup(const std::string& type) override {
    return groups_.erase(type) != 0;
  }
  void UpdateComponent(const Installable& installable) override;
  void UpdateComponent(Installable&& installable) override;

  std::vector<std::string> GetAllTargetsForComponentType(const std::string& type) const;
  // The first group holding the target key exactly, with its type; {"", null} when none does.
  std::pair<std::string, ComponentGroup*>
  GetComponentGroupForTarget(const std::string& target) const;
  const Installable& GetFileFromComponentType(const std::string& type, const std::string& target,
                                              const std::string& file) const;
  std::vector<Installable> GetFileFromComponentTypeList(const std::string& type,
                                                        const std::string& target,
                                                        const std::string& file) const;
  std::vector<InstallableRef> GetInstallablesOfCompType(const std::string& type) const;
  std::string GetRegistryStructureSummary() const;
  std::string String() const;

 private:
  // Visits every filing in type, target, file order; stops when the visitor returns false.
  template <class Visit> void forEachFiling(Visit&& visit) const;
  // Files the record `make` gives for each installable of the list, then registers the groups.
  template <class List, class Make> common::Status populate(const List& installables, Make&& make);
  // Files the record made by `make` wherever the group of `installable` holds its file name.
  template <class Make> void updateFilings(const Installable& installable, Make&& make);

  std::map<std::string, ComponentGroupRef> groups_;
};

// Rewrites components of one registry as its UpdateComponent would, for a pass over many of them
// that files none anew: each file's targets are found once for the pass instead of every target of
// the type being searched for each component. Registries of another kind are written through their
// own UpdateComponent.
class UpdatePass {
 public:
  explicit UpdatePass(RegistryInterface& registry);
  void UpdateComponent(Installable&& installable);
  // The same for a record that stays as stored: its filings come to share it.
  void UpdateComponent(const InstallableRef& record);
  // After a change that may have filed a component anew or taken one away.
  void Forget() { groups_.clear(); }
  // The record the group files under `file` for the first of `targets` (each matched ignoring case,
  // in the group's order) that holds it, read from the filings the pass knows of the group: null
  // when none holds it, nullopt when the pass knows no filings of the group.
  std::optional<InstallableRef> Filed(const ComponentGroup& group, std::string_view file,
                                      payload::TextsView targets) const;

 private:
  // One file under one target. The iterators are the group's own nodes, which hold while the pass
  // files none anew and takes none away.
  struct Filing {
    const std::string* target;
    Components* components;
    Components::Files::const_iterator node;
    uint32_t next;  // the next filing of the same file, in target order
  };
  struct Chain {
    uint32_t first;
    uint32_t last;
  };
  // A group's filings; the keys view the group's own file keys.
  struct GroupFilings {
    std::vector<Filing> filings;
    FlatMap<std::string_view, Chain> byFile;
  };
  static constexpr uint32_t kEnd = UINT32_MAX;
  template <class Make> void update(const Installable& installable, Make&& make);
  // The group's filings and the first one of the file (kEnd: none).
  std::pair<const GroupFilings*, uint32_t> filingsOf(ComponentGroup& group, std::string_view file);

  RegistryInterface& registry_;
  bool plain_;
  std::map<const ComponentGroup*, GroupFilings> groups_;
};

// The installed version of the first filing of the type whose ComponentName equals the name (and,
// when the device GUID is not empty, whose DeviceGuid equals it), ignoring case; empty when none.
std::string FetchComponentInstalledVersionFromRegistry(const RegistryInterface& registry,
                                                       const std::string& type,
                                                       std::string_view name,
                                                       std::string_view deviceGuid);

// Keeps one of each set of similar components (see refine.cpp); always returns Success.
constants::ZoltraReturnCode RefineRegistry(RegistryInterface& registry,
                                           const std::vector<std::string>& names, bool pldmMode,
                                           std::string_view minVersion);

}  // namespace solver::registry
