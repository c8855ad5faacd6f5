#include "lib/core/registry/registry.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "lib/rules/common_rules.hpp"
#include "lib/core/registry/text_fold.hpp"
#include "lib/logger/logger.hpp"

namespace solver::registry {

namespace {

const Installable& emptyInstallable() {
  static const Installable empty;
  return empty;
}

const Installable* installableOf(const Installable& installable) { return &installable; }
const Installable* installableOf(const InstallableRef& record) { return record.get(); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

int TargetKeyLess::foldCompare(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  // A word at a time: equal words fold alike, and folded words read most significant byte first
  // order as their bytes do.
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + sizeof(uint64_t) <= common; i += sizeof(uint64_t)) {
      uint64_t x = 0;
      uint64_t y = 0;
      std::memcpy(&x, a.data() + i, sizeof x);
      std::memcpy(&y, b.data() + i, sizeof y);
      if (x == y) continue;
      x = __builtin_bswap64(commonrules::UpperAsciiWord(x));
      y = __builtin_bswap64(commonrules::UpperAsciiWord(y));
      if (x != y) return x < y ? -1 : 1;
    }
  }
  for (; i < common; ++i) {
    const auto x = static_cast<unsigned char>(text::upperChar(a[i]));
    const auto y = static_cast<unsigned char>(text::upperChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ---- Components ----

void Components::AddComponent(const std::string& file, const Installable& installable) {
  files_[file] = std::make_shared<const Installable>(installable);
}

void Components::AddComponentRef(std::string_view file, InstallableRef installable) {
  if (!installable) return;
  auto at = files_.lower_bound(file);
  if (at == files_.end() || at->first != file) {
    files_.emplace_hint(at, std::string(file), std::move(installable));
  } else {
    at->second = std::move(installable);
  }
}

const Installable& Components::GetComponent(const std::string& file) const {
  auto found = files_.find(file);
  return found == files_.end() ? emptyInstallable() : *found->second;
}

std::vector<Installable> Components::GetComponents(const std::string& file) const {
  auto found = files_.find(file);
  if (found == files_.end()) return {};
  return {*found->second};
}

InstallableRef Components::Find(std::string_view file) const {
  auto found = files_.find(file);
  return found == files_.end() ? nullptr : found->second;
}

bool Components::HasFile(const std::string& file) const { return files_.count(file) != 0; }

std::vector<std::string> Components::GetAllFiles() const {
  std::vector<std::string> out;
  out.reserve(files_.size());
  for (const auto& entry : files_) out.push_back(entry.first);
  return out;
}

bool Components::Remove(const std::string& file) { return files_.erase(file) != 0; }

// ---- ComponentGroup ----

void ComponentGroup::SetComponentsForTarget(const std::string& target, Components components) {
  targets_[target] = std::move(components);
}

Components* ComponentGroup::GetComponentsForTarget(const std::string& target) {
  auto found = targets_.find(target);
  return found == targets_.end() ? nullptr : &found->second;
}

const Components* ComponentGroup::GetComponentsForTarget(const std::string& target) const {
  auto found = targets_.find(target);
  return found == targets_.end() ? nullptr : &found->second;
}

std::vector<std::string> ComponentGroup::GetAllTargets() const {
  std::vector<std::string> out;
  out.reserve(targets_.size());
  for (const auto& entry : targets_) out.push_back(entry.first);
  return out;
}

size_t ComponentGroup::GetTotalComponentCount() const {
  size_t total = 0;
  for (const auto& entry : targets_) total += entry.second.Size();
  return total;
}

void ComponentGroup::AddFileToTarget(const std::string& target, const std::string& file,
                                     const Installable& installable) {
  targets_[target].AddComponent(file, installable);
}

void ComponentGroup::AddFileToTargetList(const std::string& target, const std::string& file,
                                         const std::vector<Installable>& list) {
  Components& components = targets_[target];
  if (!list.empty()) components.AddComponent(file, list.front());
}

const Installable& ComponentGroup::GetFileFromTarget(const std::string& target,
                                                     const std::string& file) const {
  const Components* components = GetComponentsForTarget(target);
  return components == nullptr ? emptyInstallable() : components->GetComponent(file);
}

std::vector<Installable> ComponentGroup::GetFileFromTargetList(const std::string& target,
                                                               const std::string& file) const {
  const Components* components = GetComponentsForTarget(target);
  return components == nullptr ? std::vector<Installable>{} : components->GetComponents(file);
}

// ---- filing rules ----

payload::TextsView TargetKeysOf(const Installable& installable) {
  static const std::string_view kDefault[] = {kDefaultTargetKey};
  if (!installable.SingleTargetGuid.empty())
    return std::span<const std::string>(&installable.SingleTargetGuid, 1);
  const auto& targets = installable.ManifestFile->TargetGUIDs;
  if (!targets.empty()) return targets;
  return kDefault;
}

std::string_view FileKeyOf(const Installable& installable) {
  return installable.Filename.empty() ? std::string_view(installable.ManifestFile->Name)
                                      : std::string_view(installable.Filename);
}

// ---- Registry ----

template <class Visit> void Registry::forEachFiling(Visit&& visit) const {
  for (const auto& [type, group] : groups_) {
    if (!group) continue;
    for (const auto& [target, components] : group->Targets()) {
      for (const auto& [file, installable] : components.Entries()) {
        if (!visit(type, target, file, installable)) return;
      }
    }
  }
}

void Registry::AddInstallable(const Installable& installable) {
  if (!groups_.count(installable.ComponentType)) {
    (void)RegisterComponentGroup(installable.ComponentType, std::make_shared<ComponentGroup>());
  }
  ComponentGroup* group = GetComponentGroup(installable.ComponentType);
  if (group == nullptr) return;  // empty type: the registration above was refused
  auto record = std::make_shared<const Installable>(installable);
  const std::string_view file = FileKeyOf(installable);
  for (const std::string_view target : TargetKeysOf(installable))
    group->Target(target).AddComponentRef(file, record);
}

void Registry::AddOrUpdateComponent(const Installable& installable) {
  if (FindComponentByName(installable.Filename)) {
    UpdateComponent(installable);
    return;
  }
  if (!groups_.count(installable.ComponentType)) {
    (void)RegisterComponentGroup(installable.ComponentType, std::make_shared<ComponentGroup>());
  }
  ComponentGroup* group = GetComponentGroup(installable.ComponentType);
  if (group == nullptr) return;
  auto record = std::make_shared<const Installable>(installable);
  for (const std::string_view key : TargetKeysOf(installable)) {
    const std::string target = text::toUpper(key);
    group->Target(target).AddComponentRef(installable.Filename, record);
    logger::Info("Added component to registry", "filename", installable.Filename, "type",
                 installable.ComponentType, "target", target);
  }
}

std::vector<InstallableRef> Registry::AllInstallablesFromRegistry() const {
  std::vector<InstallableRef> out;
  out.reserve(GetTotalComponentCount());
  forEachFiling([&out](const std::string&, const std::string&, const std::string&,
                       const InstallableRef& item) {
    out.push_back(item);
    return true;
  });
  return out;
}

void Registry::VisitInstallables(const std::function<bool(const InstallableRef&)>& visit) const {
  forEachFiling([&visit](const std::string&, const std::string&, const std::string&,
                         const InstallableRef& item) { return visit(item); });
}

void Registry::ConvertTypeCDToTypeC() {
  auto cd = groups_.find("CD");
  if (cd == groups_.end()) return;
  std::vector<Installable> collected;
  if (cd->second) {
    for (const auto& [target, components] : cd->second->Targets()) {
      for (const auto& [file, installable] : components.Entries()) {
        bool seen = false;
        for (const Installable& kept : collected)
          seen = seen || text::equalFold(kept.Filename, installable->Filename);
        if (!seen) collected.push_back(*installable);
      }
    }
  }
  groups_.erase(cd);
  for (Installable& installable : collected) {
    installable.ComponentType = "C";
    AddOrUpdateComponent(installable);
    logger::Debug("Converted component from CD to C", "filename", installable.Filename);
  }
}

InstallableRef Registry::FindComponentByName(std::string_view name) const {
  InstallableRef found;
  forEachFiling(
      [&](const std::string&, const std::string&, const std::string&, const InstallableRef& item) {
        if (!text::equalFold(item->ComponentName, name)) return true;
        found = item;
        return false;
      });
  return found;
}

std::vector<std::string>
Registry::FindSimilarComponentsInRegistry(const Installable& installable) const {
  std::vector<std::string> out;
  if (!HasComponentType(installable.ComponentType)) return out;
  std::vector<std::string> own;
  own.reserve(installable.TargetGUIDs.size());
  for (const std::string& target : installable.TargetGUIDs)
    own.push_back(text::toUpper(text::trim(target)));
  forEachFiling([&](const std::string&, const std::string&, const std::string&,
                    const InstallableRef& candidate) {
    if (!text::equalFold(candidate->DeviceGuid, installable.DeviceGuid)) return true;
    for (const std::string& target : candidate->TargetGUIDs) {
      const std::string key = text::toUpper(text::trim(target));
      if (std::find(own.begin(), own.end(), key) == own.end()) return true;
    }
    out.push_back(candidate->ComponentName);
    return true;
  });
  return out;
}

ComponentGroup* Registry::GetComponentGroup(const std::string& type) const {
  auto found = groups_.find(type);
  return found == groups_.end() ? nullptr : found->second.get();
}

size_t Registry::GetTotalComponentCount() const {
  size_t total = 0;
  for (const auto& entry : groups_) {
    if (entry.second) total += entry.second->GetTotalComponentCount();
  }
  return total;
}

bool Registry::HasComponentTypeAndSelected(const std::string& type) const {
  const ComponentGroup* group = GetComponentGroup(type);
  if (group == nullptr) return false;
  for (const auto& [target, components] : group->Targets()) {
    for (const auto& [file, installable] : components.Entries()) {
      if (installable->IsSelected && !installable->HasFailedDependency) return true;
    }
  }
  return false;
}

bool Registry::HasPLDMComponentsSelectedForUpdate() const {
  bool found = false;
  forEachFiling([&found](const std::string&, const std::string&, const std::string&,
                         const InstallableRef& item) {
    if (!item->IsSelected || item->HasFailedDependency || !item->IsPLDM) return true;
    found = text::listContainsFold(item->ManifestEntry->UpdatableBy, "Bmc");
    return !found;
  });
  return found;
}

std::vector<std::string> Registry::ListComponentTypes() const {
  std::vector<std::string> out;
  out.reserve(groups_.size());
  for (const auto& entry : groups_) out.push_back(entry.first);
  return out;
}

template <class List, class Make>
common::Status Registry::populate(const List& installables, Make&& make) {
  // A later installable with the same type, target and file replaces an earlier one.
  std::map<std::string, ComponentGroupRef> grouped;
  // Installables of one type mostly come together: the last one's group is found without a search.
  const std::string* lastType = nullptr;
  ComponentGroup* current = nullptr;
  for (const auto& item : installables) {
    const Installable* installable = installableOf(item);
    if (installable == nullptr || installable->ComponentType.empty()) continue;
    if (lastType == nullptr || *lastType != installable->ComponentType) {
      ComponentGroupRef& made = grouped[installable->ComponentType];
      if (!made) made = std::make_shared<ComponentGroup>();
      lastType = &installable->ComponentType;
      current = made.get();
    }
    const InstallableRef record = make(item);
    const std::string_view file = FileKeyOf(*record);
    for (const std::string_view target : TargetKeysOf(*record))
      current->Target(target).AddComponentRef(file, record);
  }
  for (auto& [type, group] : grouped) {
    common::Status registered = RegisterComponentGroup(type, std::move(group));
    if (!registered) {
      return common::Error::wrap("failed to register component group for type " + type,
                                 registered.error());
    }
  }
  if (logger::DebugEnabled())
    logger::Debug("Registry Structure", "Reg", GetRegistryStructureSummary());
  return common::okStatus();
}

// The records of one filing lie side by side in one block they share, as handed-over records do,
// instead of each in a heap block of its own: passes over the registry read them in order, and a
// record removed from every filing costs no free until the block goes with the last of them.
common::Status Registry::PopulateRegistry(const std::vector<Installable>& installables) {
  auto block = std::make_shared<std::vector<Installable>>();
  block->reserve(installables.size());  // never grows past: the records point into it
  return populate(installables, [&block](const Installable& installable) {
    return InstallableRef(block, &block->emplace_back(installable));
  });
}

common::Status
Registry::PopulateRegistryMarkingNormal(const std::vector<Installable>& installables) {
  auto block = std::make_shared<std::vector<Installable>>();
  block->reserve(installables.size());
  return populate(installables, [&block](const Installable& installable) {
    Installable& record = block->emplace_back(installable);
    if (!record.HasMinimumActiveVersion()) record.IsNormal = true;
    return InstallableRef(block, &record);
  });
}

common::Status Registry::PopulateRegistryWithRecords(const std::vector<InstallableRef>& records) {
  return populate(records, [](const InstallableRef& record) { return record; });
}

constants::ZoltraReturnCode Registry::RefineRegistry(const std::vector<std::string>& names,
                                                     bool pldmMode, std::string_view minVersion) {
  return registry::RefineRegistry(*this, names, pldmMode, minVersion);
}

common::Status Registry::RegisterComponentGroup(const std::string& type, ComponentGroupRef group) {
  if (type.empty()) return common::Error("component type cannot be empty");
  if (!group) return common::Error("component group cannot be nil");
  groups_[type] = std::move(group);
  return common::okStatus();
}

void Registry::RemoveComponent(const std::string& type, const Installable& installable) {
  ComponentGroup* group = GetComponentGroup(type);
  if (group == nullptr) {
    logger::Debug("Component group not found in registry", "type", type);
    return;
  }
  for (auto& [target, components] : group->Targets()) {
    if (components.Remove(installable.Filename)) {
      logger::Debug("Removed component from registry", "filename", installable.Filename, "type",
                    type, "target", target);
    }
  }
}

template <class Make> void Registry::updateFilings(const Installable& installable, Make&& make) {
  ComponentGroup* group = GetComponentGroup(installable.ComponentType);
  if (group == nullptr) {
    logger::Debug("Component group not found in registry", "type", installable.ComponentType);
    return;
  }
  // Keys are read from the record once it is made: `make` may move from `installable`.
  InstallableRef record;
  for (auto& [target, components] : group->Targets()) {
    const Installable& current = record ? *record : installable;
    if (!components.HasFile(current.Filename)) continue;
    if (!record) record = make();
    components.AddComponentRef(record->Filename, record);
    logger::Debug("Updated component in registry", "filename", record->Filename, "type",
                  record->ComponentType, "target", target);
  }
}

void Registry::UpdateComponent(const Installable& installable) {
  updateFilings(installable,
                [&installable] { return std::make_shared<const Installable>(installable); });
}

void Registry::UpdateComponent(Installable&& installable) {
  updateFilings(installable, [&installable] {
    return std::make_shared<const Installable>(std::move(installable));
  });
}

UpdatePass::UpdatePass(RegistryInterface& registry)
    : registry_(registry), plain_(dynamic_cast<Registry*>(&registry) != nullptr) {}

std::pair<const UpdatePass::GroupFilings*, uint32_t> UpdatePass::filingsOf(ComponentGroup& group,
                                                                           std::string_view file) {
  auto [known, added] = groups_.try_emplace(&group);
  GroupFilings& index = known->second;
  if (added) {
    const size_t count = group.GetTotalComponentCount();
    index.filings.reserve(count);
    index.byFile.reserve(count);
    for (auto& [target, components] : group.Targets()) {
      const auto& files = components.Entries();
      for (auto node = files.begin(); node != files.end(); ++node) {
        const auto at = static_cast<uint32_t>(index.filings.size());
        index.filings.push_back({&target, &components, node, kEnd});
        auto [chain, made] = index.byFile.try_emplace(node->first, Chain{at, at});
        if (!made) {
          index.filings[chain->second.last].next = at;
          chain->second.last = at;
        }
      }
    }
  }
  const auto* found = index.byFile.find(file);
  return {&index, found == nullptr ? kEnd : found->second.first};
}

std::optional<InstallableRef> UpdatePass::Filed(const ComponentGroup& group, std::string_view file,
                                                payload::TextsView targets) const {
  const auto known = groups_.find(&group);
  if (known == groups_.end()) return std::nullopt;
  const GroupFilings& index = known->second;
  const auto* chain = index.byFile.find(file);
  if (chain == nullptr) return InstallableRef();
  // The file's filings are chained in the group's target order.
  for (const std::string_view target : targets) {
    for (uint32_t at = chain->second.first; at != kEnd; at = index.filings[at].next) {
      const Filing& filing = index.filings[at];
      // The targets were mostly filed under these very keys: an exact match settles most.
      const std::string_view filed = *filing.target;
      if (filed == target || text::equalFold(filed, target)) return filing.node->second;
    }
  }
  return InstallableRef();
}

template <class Make> void UpdatePass::update(const Installable& installable, Make&& make) {
  ComponentGroup* group = registry_.GetComponentGroup(installable.ComponentType);
  if (group == nullptr) {
    logger::Debug("Component group not found in registry", "type", installable.ComponentType);
    return;
  }
  const auto [known, first] = filingsOf(*group, installable.Filename);
  // `make` may move from `installable`: the record is made once a filing is known to take it.
  InstallableRef record;
  for (uint32_t at = first; at != kEnd; at = known->filings[at].next) {
    const Filing& filing = known->filings[at];
    if (!record) record = make();
    if (filing.node->second != record) filing.components->Replace(filing.node, record);
    logger::Debug("Updated component in registry", "filename", record->Filename, "type",
                  record->ComponentType, "target", *filing.target);
  }
}

void UpdatePass::UpdateComponent(Installable&& installable) {
  if (!plain_) {
    registry_.UpdateComponent(std::move(installable));
    return;
  }
  update(installable,
         [&installable] { return std::make_shared<const Installable>(std::move(installable)); });
}

void UpdatePass::UpdateComponent(const InstallableRef& record) {
  if (!record) return;
  if (!plain_) {
    registry_.UpdateComponent(*record);
    return;
  }
  update(*record, [&record] { return record; });
}

std::vector<std::string> Registry::GetAllTargetsForComponentType(const std::string& type) const {
  const ComponentGroup* group = GetComponentGroup(type);
  return group == nullptr ? std::vector<std::string>{} : group->GetAllTargets();
}

std::pair<std::string, ComponentGroup*>
Registry::GetComponentGroupForTarget(const std::string& target) const {
  for (const auto& [type, group] : groups_) {
    if (group && group->HasTarget(target)) return {type, group.get()};
  }
  return {std::string(), nullptr};
}

const Installable& Registry::GetFileFromComponentType(const std::string& type,
                                                      const std::string& target,
                                                      const std::string& file) const {
  const ComponentGroup* group = GetComponentGroup(type);
  return group == nullptr ? emptyInstallable() : group->GetFileFromTarget(target, file);
}

std::vector<Installable> Registry::GetFileFromComponentTypeList(const std::string& type,
                                                                const std::string& target,
                                                                const std::string& file) const {
  const ComponentGroup* group = GetComponentGroup(type);
  return group == nullptr ? std::vector<Installable>{} : group->GetFileFromTargetList(target, file);
}

std::vector<InstallableRef> Registry::GetInstallablesOfCompType(const std::string& type) const {
  std::vector<InstallableRef> out;
  const ComponentGroup* group = GetComponentGroup(type);
  if (group == nullptr) return out;
  for (const auto& [target, components] : group->Targets()) {
    for (const auto& [file, installable] : components.Entries()) out.push_back(installable);
  }
  return out;
}

std::string Registry::GetRegistryStructureSummary() const {
  std::string out = "Groups=" + std::to_string(groups_.size()) +
                    ", TotalComponents=" + std::to_string(GetTotalComponentCount());
  std::vector<std::string> typeParts;
  for (const auto& [type, group] : groups_) {
    if (!group) continue;
    std::vector<std::string> targetParts;
    for (const auto& [target, components] : group->Targets()) {
      if (components.Empty()) continue;
      targetParts.push_back(target + "[" + join(components.GetAllFiles(), ",") + "]");
    }
    if (!targetParts.empty()) typeParts.push_back(type + "{" + join(targetParts, "; ") + "}");
  }
  if (!typeParts.empty()) out += " | " + join(typeParts, " | ");
  return out;
}

std::string Registry::String() const {
  return "Registry{ComponentGroups: " + std::to_string(groups_.size()) + "}";
}

std::string FetchComponentInstalledVersionFromRegistry(const RegistryInterface& registry,
                                                       const std::string& type,
                                                       std::string_view name,
                                                       std::string_view deviceGuid) {
  const ComponentGroup* group = registry.GetComponentGroup(type);
  if (group == nullptr) return {};
  for (const auto& [target, components] : group->Targets()) {
    for (const auto& [file, installable] : components.Entries()) {
      if (!text::equalFold(installable->ComponentName, name)) continue;
      if (!deviceGuid.empty() && !text::equalFold(installable->DeviceGuid, deviceGuid)) continue;
      return installable->InstalledVersion;
    }
  }
  return {};
}

}  // namespace solver::registry
