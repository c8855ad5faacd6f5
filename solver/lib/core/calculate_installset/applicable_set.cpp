#include "lib/core/calculate_installset/applicable_set.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

#include "lib/rules/common_rules.hpp"
#include "lib/core/calculate_installset/drive_fwpkg.hpp"
#include "lib/core/calculate_installset/populate.hpp"
#include "lib/core/calculate_installset/zoltra_options.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/errors/zoltra_errors.hpp"
#include "lib/logger/logger.hpp"
#include "lib/validation/validators.hpp"

namespace solver::calculate_installset {
namespace {

using commonrules::EqualFold;
using commonrules::TrimSpace;
using payload::Installable;

constexpr std::string_view kSoftwareRejection =
    "Software component in offline mode or Software is set to false";
constexpr int64_t kVMwareOsType = 25;

bool hasMinimumActiveVersion(const Installable& installable) {
  return !TrimSpace(installable.MinimumActiveVersion).empty();
}

void addUnique(std::vector<std::string>& list, const std::string& name) {
  if (!commonrules::ContainsCaseInsensitive(list, name)) list.push_back(name);
}

std::vector<std::string> swKeyNames(const payload::ManifestEntry& entry) {
  std::vector<std::string> names;
  for (const auto& key : entry.SWKeys) names.emplace_back(key.Name);
  return names;
}

std::string typeOfUpdate(const payload::ManifestEntry& entry) {
  for (const auto& file : entry.Files) {
    if (!file.TypeOfChange.empty()) return std::string(file.TypeOfChange);
  }
  return "1";
}

}  // namespace

ZOLTRAApplicableSet::ZOLTRAApplicableSet(std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions)
    : EngineOptions(std::move(engineOptions)),
      PackagesInfo(std::make_shared<payload::PackagesInfo>()) {}

ZOLTRAApplicableSet::ZOLTRAApplicableSet(const payload::CommonPayloadInterface& request,
                                         std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions)
    : ZoltraOptions(request.GetZoltraOptions()), EngineOptions(std::move(engineOptions)),
      Inventory(request.GetInventory()), PackagesInfo(request.SharedPackagesInfo()) {
  if (!PackagesInfo) PackagesInfo = std::make_shared<payload::PackagesInfo>();
}

ZOLTRAApplicableSet::ZOLTRAApplicableSet(
    std::shared_ptr<const payload::CommonPayloadInterface> request,
    std::shared_ptr<engine::ZOLTRAEngineOptions> engineOptions)
    : ZoltraOptions(request->GetZoltraOptions()), EngineOptions(std::move(engineOptions)),
      PackagesInfo(request->SharedPackagesInfo()), request_(std::move(request)) {
  if (!PackagesInfo) PackagesInfo = std::make_shared<payload::PackagesInfo>();
}

constants::ZoltraReturnCode
ZOLTRAApplicableSet::CreateApplicableSet(const std::vector<payload::ManifestEntry>& entries,
                                         std::vector<payload::Installable>& installables,
                                         const std::string& manifestType) {
  std::vector<const payload::ManifestEntry*> held;
  held.reserve(entries.size());
  for (const auto& entry : entries) held.push_back(&entry);
  return CreateApplicableSet(held, installables, manifestType);
}

constants::ZoltraReturnCode
ZOLTRAApplicableSet::CreateApplicableSet(const std::vector<const payload::ManifestEntry*>& entries,
                                         std::vector<payload::Installable>& installables,
                                         const std::string& manifestType) {
  GiveBack();
  logger::Info("Creating a list of applicable components");
  logger::Debug("Total product count in swpkg", "count", entries.size());
  if (entries.empty()) {
    errors::ZOLTRAErrors failure;
    const std::string message =
        failure.Error(std::string("SWPKG doesn't have any manifest components"),
                      constants::ZoltraReturnCode::InvalidSoftwarePackageData,
                      std::string("Invalid manifest. no products found"), int64_t{3},
                      std::string("CreateApplicableSet"), std::string("Empty product list"));
    logger::Error("Error creating applicable set", "message", message);
    return constants::ZoltraReturnCode::InvalidSoftwarePackageData;
  }
  const bool prerequisite = manifestType == constants::kManifestTypePrerequisites;
  listsChanged();
  if (EngineOptions && !EngineOptions->FillMemo)
    EngineOptions->FillMemo = std::make_shared<EntryFillMemo>();
  if (!MainValidator) MainValidator = validation::NewMainValidator();
  // Each run has a validator of its own; the main one keeps what it settles in the request's memo.
  if (auto* validator = dynamic_cast<validation::MainValidator*>(MainValidator.get());
      validator != nullptr && EngineOptions && !validator->Memo) {
    auto& memo = EngineOptions->ApplicabilityMemo;
    if (!memo) memo = std::make_shared<validation::ApplicabilityMemo>();
    validator->Memo = memo;
    validator->Catalogue = PackagesInfo;
  }
  // Mostly one installable an entry: growing the list would move each installable several times.
  installables.reserve(installables.size() + entries.size());
  componentList.reserve(componentList.size() + entries.size());
  int64_t applicable = 0;
  namesExpected_ = entries.size();
  for (size_t j = 0; j < entries.size(); ++j) {
    const size_t before = installables.size();
    if (!CheckApplicabilityOfProduct(*entries[j], installables, prerequisite, nullptr)) continue;
    for (size_t i = before; i < installables.size(); ++i)
      installables[i].ManifestIndex = static_cast<int64_t>(j);
    ++applicable;
    logger::Debug("Applicable count", "count", applicable);
  }
  namesExpected_ = 0;
  logger::Info("Total applicable components found", "count", installables.size());
  for (const auto& installable : installables) {
    logger::Info("Installable in install set", "component", installable.ComponentName, "filename",
                 installable.Filename, "componentType", installable.ComponentType);
  }
  logger::Debug("Post-processing drive FWPKG installable types for applicable components");
  UpdateDriveFwpkgInstallableTypeClass drives;
  drives.UpdateDriveFwpkgInstallableType(&installables, GetInventory(), ZoltraOptions);
  isSimilarComponentExists(componentList, installables);
  return constants::ZoltraReturnCode::Success;
}

bool ZOLTRAApplicableSet::CheckApplicabilityOfProduct(
    const payload::ManifestEntry& entry, std::vector<payload::Installable>& installables,
    bool prerequisite, registry::RegistryInterface* registry) {
  GiveBack();
  // Outside CreateApplicableSet the lists may have changed in place since they were indexed.
  if (registry != nullptr) listsChanged();
  if (!ComponentListFilter(&ComponentList).IsProductMatch(entry)) return false;
  if (!MainValidator) MainValidator = validation::NewMainValidator();
  logger::Debug("Bundle index", "index", entry.BundleIndex);

  std::vector<std::string> fileNames;
  constants::ComponentType type = constants::ComponentType::A;
  engine::ValidationVerdict verdict;
  if (MainValidator) {
    std::optional<engine::EngineOptionsView> view;
    if (EngineOptions) {
      view = engine::EngineOptionsView{EngineOptions->UpdateMode,
                                       EngineOptions->ExcludeRuntimeAgentUpdatable,
                                       EngineOptions->IsSupportOfflineRuntime};
    }
    verdict =
        MainValidator->ValidateProductApplicability(entry, view ? &*view : nullptr, prerequisite,
                                                    GetInventory(), fileNames, type, ZoltraOptions);
  } else {
    verdict.reason = "No product validator is available";
  }
  if (!verdict.accepted) {
    if (verdict.reason == kSoftwareRejection &&
        EqualFold(entry.DeviceClass, constants::kSoftwareDeviceClass) && EngineOptions &&
        EqualFold(EngineOptions->UpdateMode, "Offline")) {
      EngineOptions->SoftwareWinnowedInOfflineMode = true;
    }
    logger::Debug("Component winnowed out from installset", "filename",
                  fileNames.empty() ? std::string_view(entry.Name)
                                    : std::string_view(fileNames.front()),
                  "reason", verdict.reason);
    return false;
  }
  if (fileNames.empty()) fileNames.emplace_back();
  const std::string& typeName = constants::ComponentTypeName(type);
  logger::Info("Applicable Flename list", "flist", fileNames);
  logger::Info("Applicable Flename list", "compType", typeName);

  // With one file and no registry the installable is filled in its list slot, not moved there once
  // accepted. Only the duplicate handling reads or changes the list before then: the look-ups
  // leave the candidate out, and one with a duplicate leaves the list first, as the patch
  // handling may take an installable out of the list before it.
  const bool inPlace = registry == nullptr && fileNames.size() == 1;
  const bool ownList = &installables == &ZoltraInstallable;
  struct Slot {
    std::vector<Installable>& list;
    bool& pending;
    bool held = false;
    // A candidate not accepted leaves its slot, whatever way the judging ends.
    ~Slot() {
      if (held) list.pop_back();
      pending = false;
    }
  } slot{installables, candidatePending_};

  bool result = true;
  for (const auto& fileName : fileNames) {
    std::optional<Installable> own;
    Installable* candidate = nullptr;
    if (inPlace) {
      candidate = &installables.emplace_back();
      slot.held = true;
      candidatePending_ = ownList;
    } else {
      candidate = &own.emplace();
    }
    Installable& installable = *candidate;
    installable.IsPreReqComponent = prerequisite;
    installable.TypeOfUpdate = typeOfUpdate(entry);
    installable.SWPkgs = PackagesInfo;
    installable.ComponentType = typeName;
    PopulateInternalData(entry, installable, fileName, &GetInventory(), &ZoltraOptions,
                         EngineOptions.get(), &ComponentList,
                         EngineOptions ? EngineOptions->FillMemo.get() : nullptr);

    if (!installable.CheckIfAnyOneDeviceHasNonEmptyVersion(&GetInventory().ServerInventory)) {
      logger::Info("Component winnowed out from installset", "filename", installable.Filename,
                   "reason", "All the versions in FW inventory are empty");
      addUnique(WinnowedOutComponentList, installable.Filename);
      return false;
    }
    if (!installable.IsPLDM && hasMinimumActiveVersion(installable) &&
        installable.ComponentType != "B+") {
      ProcessSelfDependency(installable);
    }
    if (installable.IsPLDM) {
      ApplicableComponentDS context(*this);
      bool winnowed = false;
      const auto& effectiveOS = GetInventory().GetEffectiveOS();
      const bool vmware = effectiveOS.OsType == kVMwareOsType;
      bool anyUpdateable = false;
      for (const auto& device : installable.Devices)
        anyUpdateable = anyUpdateable || device.Updateable;
      if (hasMinimumActiveVersion(installable) && !installable.IsPreReqComponent &&
          (!installable.IsMRControllerFWPkgComponent || vmware) &&
          (!anyUpdateable || installable.IsDriveFwpkgComponent())) {
        std::string installed;
        for (const auto& device : installable.Devices) {
          if (!device.Version.empty()) {
            installed = device.Version;
            break;
          }
        }
        if (!installed.empty()) {
          const std::string minimum(TrimSpace(installable.MinimumActiveVersion));
          auto compared = versionid::CompareVersions(
              installable.DeviceGuid, installed, minimum, "", {},
              ComponentExtensionOf(installable.ComponentName), swKeyNames(entry));
          if (compared.ok() && compared.value() >= 0) {
            logger::Info(
                "PLDM component winnowed (Block 1: non-updateable, installed >= MinimumActiveVersion)",
                "filename", installable.Filename, "componentName", installable.ComponentName,
                "installed", installed, "minActive", minimum);
            addUnique(WinnowedOutComponentList, installable.Filename);
            winnowed = true;
          }
        }
      }
      if (!winnowed && context.ProcessPLDMWinnowingCheck(installable) &&
          !hasMinimumActiveVersion(installable)) {
        logger::Info("PLDM component winnowed (Block 2: non-updateable, not UefiFlashable)",
                     "filename", installable.Filename, "componentName", installable.ComponentName);
        winnowed = true;
      }
      if (winnowed) {
        result = false;
        continue;
      }
    }
    Installable* judged = &installable;
    if (!hasMinimumActiveVersion(installable)) {
      if (candidatePending_ && firstInstallableNamed(installable.ComponentName) != nullptr) {
        own.emplace(std::move(installable));
        installables.pop_back();
        slot.held = false;
        candidatePending_ = false;
        judged = &*own;
      }
      logger::Debug("Processing component without MinimumActiveVersion", "filename",
                    judged->Filename, "componentName", judged->ComponentName, "isPLDM",
                    judged->IsPLDM);
      if (!ProcessApplicableComponents(*judged, entry, fileNames)) {
        logger::Debug("Component skipped by ProcessApplicableComponents (winnowed or duplicate)",
                      "filename", judged->Filename, "componentName", judged->ComponentName);
        result = false;
        continue;
      }
    }
    if (registry != nullptr) {
      registry->AddOrUpdateComponent(*judged);
    } else {
      logger::Debug("adding applicable component to installset", "component", judged->ComponentName,
                    "componentType", judged->ComponentType);
      if (slot.held) {
        slot.held = false;
        candidatePending_ = false;
      } else {
        installables.push_back(std::move(*judged));
      }
      if (ownList) installableAppended();
      addToComponentList(installables.back().Filename);
    }
    result = true;
  }
  return result;
}

bool ZOLTRAApplicableSet::ProcessApplicableComponents(payload::Installable& installable,
                                                      const payload::ManifestEntry& entry,
                                                      const std::vector<std::string>& fileNames) {
  logger::Debug("Processing component without MinimumActiveVersion", "component",
                installable.ComponentName);
  ApplicableComponentDS context(*this);
  if (context.ProcessPLDMWinnowingCheck(installable)) {
    logger::Debug("Component rejected by PLDM winnowing check", "filename", installable.Filename,
                  "componentName", installable.ComponentName);
    return false;
  }
  if (!context.ProcessDuplicateHandling(installable)) {
    logger::Debug("Component rejected by duplicate handling", "filename", installable.Filename,
                  "componentName", installable.ComponentName);
    return false;
  }
  context.ProcessMultiFileComponents(installable, entry, fileNames);
  logger::Debug("Component completed not-minimum-active-version processing", "component",
                installable.ComponentName);
  return true;
}

void ZOLTRAApplicableSet::ProcessSelfDependency(payload::Installable& installable) {
  logger::Debug("ProcessSelfDependency", "component", installable.ComponentName);
  installable.HasSelfDependency = true;
}

void ZOLTRAApplicableSet::isSimilarComponentExists(
    std::vector<std::string>& names, std::vector<payload::Installable>& installables) {
  GiveBack();
  if (installables.empty() || names.empty()) return;
  // Only a component of a later bundle supersedes others: without one nothing is removed, and the
  // name indexes are not worth building.
  if (std::none_of(installables.begin(), installables.end(),
                   [](const Installable& i) { return i.GetBundleIndex() != 0; })) {
    listsChanged();
    return;
  }
  commonrules::ComponentAccessors<Installable> access{
      [](const Installable& i) -> const std::string& { return i.ComponentName; },
      [](const Installable& i) -> const std::string& { return i.ComponentVersion; },
      [](const Installable& i) -> const std::string& { return i.DeviceGuid; },
      [](const Installable& i) -> payload::TextsView { return i.GetTargetGUIDs(); },
      [](const Installable& i) { return i.GetBundleIndex(); },
  };
  const auto nameIndex =
      commonrules::BuildComponentNameIndexMap<Installable>(access.name, installables);
  const auto listIndex = commonrules::BuildStringIndexMap(names);
  std::set<size_t> removal;
  std::set<size_t> listRemoval;
  std::set<std::string> handled;
  for (const auto& name : names) {
    const std::string key = commonrules::ToUpper(name);
    auto positions = nameIndex.find(key);
    if (positions == nameIndex.end()) continue;
    std::optional<size_t> taken;
    if (handled.count(key) == 0) {
      taken = positions->second.front();
    } else if (positions->second.size() >= 2) {
      taken = positions->second[1];
    }
    if (!taken) continue;
    handled.insert(key);
    const Installable& component = installables[*taken];
    if (component.GetBundleIndex() == 0) continue;
    const auto keys = swKeyNames(*component.ManifestEntry);
    commonrules::NewerThanTest newer =
        [&component, &keys](std::string_view deviceClass, std::string_view version,
                            std::string_view similarVersion, std::string_view similarName,
                            payload::TextsView targets) {
          std::string extension = ComponentExtension(similarName);
          auto compared = versionid::CompareVersions(deviceClass, version, similarVersion, "",
                                                     targets, extension, keys);
          if (!compared.ok()) {
            logger::Debug("Version comparison error in isSimilarComponentExists", "error",
                          compared.error().text(), "component", component.ComponentName);
            return false;
          }
          return compared.value() > 0;
        };
    commonrules::MarkSimilarComponentsForRemoval(access, component, installables, nameIndex,
                                                 listIndex, removal, listRemoval, newer);
  }
  listsChanged();
  if (!removal.empty()) {
    std::vector<Installable> kept;
    kept.reserve(installables.size() - std::min(installables.size(), removal.size()));
    for (size_t i = 0; i < installables.size(); ++i) {
      if (removal.count(i) == 0) kept.push_back(std::move(installables[i]));
    }
    installables = std::move(kept);
  }
  if (!listRemoval.empty()) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < names.size(); ++i) {
      if (listRemoval.count(i) == 0) kept.push_back(std::move(names[i]));
    }
    names = std::move(kept);
  }
}

size_t FoldedNameIndex::hash(std::string_view name) {
  // Eight upper-cased bytes at a time, so names equal ignoring case meet in one slot run.
  uint64_t hash = name.size() * 0x9E3779B97F4A7C15ULL;
  const auto mix = [&hash](uint64_t word) {
    hash = (hash ^ commonrules::UpperAsciiWord(word)) * 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 32;
  };
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= name.size(); at += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + at, sizeof word);
    mix(word);
  }
  if (at < name.size()) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + at, name.size() - at);
    mix(word);
  }
  return static_cast<size_t>(hash);
}

template <class NameAt>
size_t FoldedNameIndex::find(std::string_view name, const NameAt& nameAt) const {
  if (slots_.empty()) return kNone;
  for (size_t slot = hash(name) & mask();; slot = (slot + 1) & mask()) {
    const size_t at = slots_[slot];
    if (at == 0) return kNone;
    if (EqualFold(nameAt(at - 1), name)) return at - 1;
  }
}

template <class NameAt>
bool FoldedNameIndex::insert(std::string_view name, size_t position, const NameAt& nameAt) {
  if (2 * (count_ + 1) > slots_.size()) grow(nameAt);
  for (size_t slot = hash(name) & mask();; slot = (slot + 1) & mask()) {
    size_t& at = slots_[slot];
    if (at == 0) {
      at = position + 1;
      ++count_;
      return true;
    }
    if (EqualFold(nameAt(at - 1), name)) return false;
  }
}

template <class NameAt> void FoldedNameIndex::grow(const NameAt& nameAt) {
  const std::vector<size_t> old = std::move(slots_);
  slots_.assign(std::max<size_t>(32, 2 * old.size()), 0);
  for (const size_t at : old) {
    if (at == 0) continue;
    size_t slot = hash(nameAt(at - 1)) & mask();
    while (slots_[slot] != 0) slot = (slot + 1) & mask();
    slots_[slot] = at;
  }
}

void ZOLTRAApplicableSet::addToComponentList(const std::string& name) {
  const auto nameAt = [this](size_t at) -> std::string_view { return componentList[at]; };
  if (componentKeysSize_ != componentList.size()) {
    componentKeys_.clear(componentList.size() + namesExpected_);
    for (size_t i = 0; i < componentList.size(); ++i)
      componentKeys_.insert(componentList[i], i, nameAt);
  }
  if (componentKeys_.insert(name, componentList.size(), nameAt)) componentList.push_back(name);
  componentKeysSize_ = componentList.size();
}

const payload::Installable* ZOLTRAApplicableSet::firstInstallableNamed(const std::string& name) {
  const auto nameAt = [this](size_t at) -> std::string_view {
    return ZoltraInstallable[at].ComponentName;
  };
  const size_t size = ZoltraInstallable.size() - (candidatePending_ ? 1 : 0);
  if (installableKeysSize_ != size) {
    installableKeys_.clear(size + namesExpected_);
    for (size_t i = 0; i < size; ++i)
      installableKeys_.insert(ZoltraInstallable[i].ComponentName, i, nameAt);
    installableKeysSize_ = size;
  }
  const size_t found = installableKeys_.find(name, nameAt);
  return found == FoldedNameIndex::kNone ? nullptr : &ZoltraInstallable[found];
}

void ZOLTRAApplicableSet::installableAppended() {
  if (installableKeysSize_ == kUnknown || installableKeysSize_ + 1 != ZoltraInstallable.size()) {
    installableKeysSize_ = kUnknown;
    return;
  }
  installableKeys_.insert(
      ZoltraInstallable.back().ComponentName, ZoltraInstallable.size() - 1,
      [this](size_t at) -> std::string_view { return ZoltraInstallable[at].ComponentName; });
  installableKeysSize_ = ZoltraInstallable.size();
}

std::vector<registry::InstallableRef> ZOLTRAApplicableSet::HandOverMarkingNormal() {
  GiveBack();
  // The list moves whole into one block the records point into: no installable is moved or
  // copied, and the records share the block's count.
  auto block = std::make_shared<std::vector<Installable>>(std::move(ZoltraInstallable));
  ZoltraInstallable.clear();
  std::vector<registry::InstallableRef> records;
  records.reserve(block->size());
  for (size_t at = 0; at < block->size(); ++at) {
    Installable& installable = (*block)[at];
    if (!installable.IsNormal && !installable.HasMinimumActiveVersion()) {
      markedNormal_.push_back(at);
      installable.IsNormal = true;
    }
    records.emplace_back(block, &installable);
  }
  listsChanged();
  handedOver_ = std::move(block);
  return records;
}

void ZOLTRAApplicableSet::giveBack() {
  std::vector<Installable>& block = *handedOver_;
  // No record left outside the block: its installables can be moved back instead of copied.
  const bool alone = handedOver_.use_count() == 1;
  std::vector<Installable> restored;
  restored.reserve(block.size() + ZoltraInstallable.size());
  for (auto& installable : block) {
    if (alone) {
      restored.push_back(std::move(installable));
    } else {
      restored.push_back(installable);
    }
  }
  for (const size_t at : markedNormal_) restored[at].IsNormal = false;
  for (auto& installable : ZoltraInstallable) restored.push_back(std::move(installable));
  ZoltraInstallable = std::move(restored);
  handedOver_.reset();
  markedNormal_.clear();
  listsChanged();
}

ApplicableComponentDS::ApplicableComponentDS(ZOLTRAApplicableSet& set)
    : set_(set), installables_(set.ZoltraInstallable), componentList_(set.componentList),
      winnowedOutComponentList_(set.WinnowedOutComponentList), inventory_(set.GetInventory()),
      zoltraOptions_(set.ZoltraOptions) {
  set.GiveBack();
}

bool ApplicableComponentDS::CheckPLDMUpdateableWinnowing(payload::Installable& installable) {
  if (installable.IsDriveFwpkgComponent()) {
    const auto names = installable.GetControllerGuidsForDownstreamDevices();
    installable.ControllerTargetGUIDS = std::vector<payload::Text>(names.begin(), names.end());
  }
  for (const auto& device : installable.Devices) {
    if (device.Updateable) return false;
  }
  return true;
}

bool ApplicableComponentDS::ProcessPLDMWinnowingCheck(payload::Installable& installable) {
  if (!installable.IsPLDM || !CheckPLDMUpdateableWinnowing(installable)) return false;
  logger::Debug("Component winnowed: PLDM updateable flag is false", "filename",
                installable.Filename);
  winnowedOutComponentList_.push_back(installable.Filename);
  installable.IsSelected = false;
  return true;
}

const payload::Installable* ApplicableComponentDS::FindDuplicateInInstallableList(
    const payload::Installable& installable) const {
  // A candidate still in its slot was looked up just before and has none: one with a duplicate
  // leaves the list first.
  if (set_.candidatePending_ && &installable == &installables_.back()) return nullptr;
  return set_.firstInstallableNamed(installable.ComponentName);
}

bool ApplicableComponentDS::ReplacePatchWithBaseInList(const payload::Installable& installable,
                                                       const payload::Installable* duplicate) {
  if (duplicate == nullptr || duplicate->GetBundleIndex() != 0 || installable.GetBundleIndex() == 0)
    return false;
  const std::string baseName = duplicate->Filename;
  const auto position = duplicate - installables_.data();
  installables_.erase(installables_.begin() + position);
  std::vector<std::string> kept;
  for (auto& name : componentList_) {
    if (!EqualFold(name, baseName)) kept.push_back(std::move(name));
  }
  componentList_ = std::move(kept);
  set_.listsChanged();
  return true;
}

bool ApplicableComponentDS::ProcessDuplicateHandling(const payload::Installable& installable) {
  const payload::Installable* duplicate = FindDuplicateInInstallableList(installable);
  if (duplicate == nullptr) return true;
  const int64_t baseIndex = duplicate->GetBundleIndex();
  if (ReplacePatchWithBaseInList(installable, duplicate)) {
    logger::Info("Replaced base component with patch", "name", installable.ComponentName);
    return true;
  }
  logger::Debug("Component: duplicate found but not replacing", "name", installable.ComponentName,
                "base_bundle_index", baseIndex, "new_bundle_index", installable.GetBundleIndex());
  return false;
}

void ApplicableComponentDS::ProcessMultiFileComponents(payload::Installable& installable,
                                                       const payload::ManifestEntry& entry,
                                                       const std::vector<std::string>& fileNames) {
  if (fileNames.size() < 2) return;
  installable.MultiComponents = fileNames;
  logger::Debug("Processing additional files for component", "file_count", fileNames.size() - 1,
                "component", installable.ComponentName);
  for (size_t i = 1; i < fileNames.size(); ++i) {
    payload::Installable extra;
    extra.ComponentType = installable.ComponentType;
    extra.DeviceGuid = installable.DeviceGuid;
    extra.IsSoftware = installable.IsSoftware;
    extra.SWPkgs = installable.SWPkgs;
    extra.IsPreReqComponent = installable.IsPreReqComponent;
    extra.TypeOfUpdate = installable.TypeOfUpdate;
    extra.ManifestFile.mutate().TargetGUIDs = installable.ManifestFile->TargetGUIDs;
    extra.MultiComponents = fileNames;
    PopulateInternalData(entry, extra, fileNames[i], &inventory_, &zoltraOptions_, nullptr);
    if (FindDuplicateInInstallableList(extra) != nullptr) {
      logger::Debug("Skipping duplicate multi-file component", "filename", extra.Filename);
      continue;
    }
    const std::string name = extra.Filename;
    installables_.push_back(std::move(extra));
    set_.installableAppended();
    set_.addToComponentList(name);
    logger::Debug("Added multi-file component", "filename", name);
  }
}

}  // namespace solver::calculate_installset
