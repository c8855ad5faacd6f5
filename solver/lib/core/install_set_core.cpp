#include "lib/core/install_set_core.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "lib/rules/common_rules.hpp"
#include "lib/core/calculate_installset/min_active_version.hpp"
#include "lib/logger/logger.hpp"

namespace solver::factory {
namespace {

using commonrules::ToLower;
using payload::Installable;

const auto* firstBundleEntries(const engine::RequestRef& request, bool prerequisites) {
  const auto& manifests = request->GetPackagesInfo().Manifests;
  using Entries = std::remove_reference_t<decltype(manifests.front().Manifest)>;
  if (manifests.empty()) return static_cast<const Entries*>(nullptr);
  return prerequisites ? &manifests.front().Prerequisites : &manifests.front().Manifest;
}

ZoltraReturnCode calculateApplicableSet(InstallSetCore& core, bool prerequisites) {
  if (!core.Payload) return ZoltraReturnCode::InvalidSoftwarePackageData;
  // The request outlives the core, so its entries are held by pointer.
  std::vector<const payload::ManifestEntry*> kept;
  if (const auto* entries = firstBundleEntries(core.Payload, prerequisites)) {
    kept.reserve(entries->size());
    for (const auto& entry : *entries) {
      if (!entry.Name.empty() && !entry.DeviceClass.empty()) kept.push_back(&entry);
    }
    if (!entries->empty()) {
      logger::Debug(prerequisites ? "Processing prerequisites manifest"
                                  : "Processing normal manifest");
    }
  }
  auto& applicable = *core.ApplicableSet;
  if (!prerequisites) {
    // The main set fills the applicable set's own list, which from now on is the core's list too.
    core.Installable = std::shared_ptr<std::vector<Installable>>(core.ApplicableSet,
                                                                 &applicable.ZoltraInstallable);
  }
  const ZoltraReturnCode code =
      applicable.CreateApplicableSet(kept, *core.Installable, core.ManifestType);
  core.WinnowedOutComponentList.insert(core.WinnowedOutComponentList.end(),
                                       applicable.WinnowedOutComponentList.begin(),
                                       applicable.WinnowedOutComponentList.end());
  return code;
}

// Selected and not-selected installables of the registry, with the three count lines.
void logSelection(const registry::RegistryInterface& registry, std::string_view selectedTitle,
                  std::string_view notSelectedTitle) {
  if (!logger::InfoEnabled()) return;  // the lines below are Debug and Info only
  std::vector<registry::InstallableRef> selected;
  std::vector<registry::InstallableRef> notSelected;
  const auto all = registry.AllInstallablesFromRegistry();
  for (const auto& installable : all)
    (installable->IsSelected ? selected : notSelected).push_back(installable);
  if (logger::DebugEnabled()) {
    logger::Debug(fmt::format("Total number of applicable components is {}", all.size()));
    logger::Debug(fmt::format("Selected count is {}", selected.size()));
    logger::Debug(fmt::format("Not selected count is {}", notSelected.size()));
  }
  logInstallSetTable(selectedTitle, selected);
  if (!notSelected.empty()) logInstallSetTable(notSelectedTitle, notSelected);
}

std::vector<InstallableRef> mutableCopies(const registry::RegistryInterface* registry) {
  std::vector<InstallableRef> copies;
  if (registry == nullptr) return copies;
  for (const auto& installable : registry->AllInstallablesFromRegistry())
    copies.push_back(std::make_shared<Installable>(*installable));
  return copies;
}

// `text` left-aligned in `width` columns, as "{:<width}" prints it: plain ASCII is padded here, any
// other text by fmt, which counts wide characters as two. Rows go into a plain string: its appends
// are single copies, where a format buffer's go through its generic growth path.
void appendColumn(std::string& out, std::string_view text, size_t width) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) {
    fmt::format_to(std::back_inserter(out), "{:<{}}", text, width);
    return;
  }
  out.append(text);
  if (width > text.size()) out.append(width - text.size(), ' ');
}

template <class Ref> void logTable(std::string_view title, const std::vector<Ref>& installables) {
  // Every row is formatted before the logger sees it, so a table nobody writes is not built.
  if (!logger::InfoEnabled()) return;
  if (installables.empty()) {
    logger::Debug(fmt::format("{} 0", title));
    return;
  }
  static const std::string rule(155, '-');
  static const std::string heading =
      fmt::format("{:<4} | {:<44} | {:<22} | {:<20} | {:<12} | {:<25} | {}", "#", "Component Name",
                  "Installed Version", "Available Version", "Is Selected", "Has Failed Dependency",
                  "Component Type");
  logger::Info(fmt::format("{} {}", title, installables.size()));
  logger::Info(rule);
  logger::Info(heading);
  logger::Info(rule);
  // Rows are built in one buffer, reused for each.
  std::string row;
  constexpr std::string_view gap = "   ";
  size_t position = 0;
  for (const auto& installable : installables) {
    ++position;
    if (!installable) continue;
    row.clear();
    const auto number = fmt::format_int(position);
    appendColumn(row, std::string_view(number.data(), number.size()), 4);
    row.append(gap);
    appendColumn(row, installable->Filename, 44);
    row.append(gap);
    appendColumn(row, installable->InstalledVersion, 22);
    row.append(gap);
    appendColumn(row, installable->ComponentVersion, 20);
    row.append(gap);
    appendColumn(row, installable->IsSelected ? "Yes" : "No", 12);
    row.append(gap);
    appendColumn(row, installable->HasFailedDependency ? "Yes" : "No", 25);
    row.append(gap);
    row.append(installable->ComponentType);
    logger::Info(std::string_view(row));
  }
  logger::Info(rule);
}

}  // namespace

void logInstallSetTable(std::string_view title, const std::vector<InstallableRef>& installables) {
  logTable(title, installables);
}

void logInstallSetTable(std::string_view title,
                        const std::vector<registry::InstallableRef>& installables) {
  logTable(title, installables);
}

std::vector<Installable>& InstallSetCore::InstallableList() {
  if (ApplicableSet) ApplicableSet->GiveBack();
  return *Installable;
}

std::unordered_set<std::string> InstallSetCore::GetComponentExclusionMap() const {
  return commonrules::BuildComponentExclusionMap({&DeniedList});
}

void InstallSetCore::AppendFailedDependencyComponent(InstallableRef installable) {
  FailedDependencyComponents.push_back(std::move(installable));
}

void InstallSetCore::SetDriverDependencyDetail(std::string_view name, InstallableRef installable) {
  if (!DriverDependencyDetails) DriverDependencyDetails.emplace();
  DriverDependencyDetails->insert_or_assign(ToLower(name), std::move(installable));
}

ZoltraReturnCode MainInstallSet::CalculateApplicableSet() {
  return calculateApplicableSet(*core_, false);
}

ZoltraReturnCode PreRequisiteInstallSet::CalculateApplicableSet() {
  return calculateApplicableSet(*core_, true);
}

ZoltraReturnCode InstallSetCore::PopulateRegistry(std::string_view prefix) {
  logger::Info("Populating registry with components", "prefix", prefix);
  if (!Registry) Registry = std::make_shared<registry::Registry>();
  // The minimum-version pass, the pipeline's next step, marks each component without a minimum
  // version normal; filed so marked, its records need no changed copy there. The list itself stays
  // as the applicable set made it: later steps read it so. The applicable set's own list is handed
  // to the registry rather than copied, and given back if a later step reads it.
  const bool ownList = ApplicableSet && Installable.get() == &ApplicableSet->ZoltraInstallable;
  const common::Status status =
      ownList ? Registry->PopulateRegistryWithRecords(ApplicableSet->HandOverMarkingNormal())
              : Registry->PopulateRegistryMarkingNormal(*Installable);
  if (!status.ok()) {
    logger::Error("Failed to populate registry", "prefix", prefix, "error", status.error().text());
    return ZoltraReturnCode::InvalidSolverOptions;
  }
  logger::Info("Registry populated successfully", "component_types",
               Registry->GetComponentGroupCount(), "total_components",
               Registry->GetTotalComponentCount());
  return ZoltraReturnCode::Success;
}

ZoltraReturnCode InstallSetCore::ProcessMinimumActiveVersion() {
  if (!PrereqRegistry) PrereqRegistry = std::make_shared<registry::Registry>();
  if (!Payload) return ZoltraReturnCode::Success;
  return calculate_installset::ProcessMinimumActiveVersion(
      *Registry, *Payload, &WinnowedOutComponentList, ApplicableSet.get(), &SkiplarkComponentList,
      PrereqRegistry.get());
}

ZoltraReturnCode InstallSetCore::ApplyZoltraOptions(std::string_view prefix) {
  logger::Info("Applying ZOLTRA options to set", "prefix", prefix);
  if (!Payload) return ZoltraReturnCode::InvalidSoftwarePackageData;
  const auto installables = Registry->AllInstallablesFromRegistry();
  logger::Info("Total installables retrieved from registry", "count", installables.size(), "prefix",
               prefix);
  if (installables.empty()) {
    logger::Info("No installables found in registry");
    return ZoltraReturnCode::Success;
  }
  calculate_installset::ApplyZoltraOptionsClass options(Payload.get());
  registry::UpdatePass pass(*Registry);
  for (const auto& stored : installables) {
    logger::Debug("Applying ZOLTRA options to component", "component", stored->ComponentName,
                  "prefix", prefix);
    bool select = false;
    const ZoltraReturnCode code = options.ApplyZoltraOptions(*stored, &select);
    if (code != ZoltraReturnCode::Success) return code;
    if (!select) {
      pass.UpdateComponent(stored);
      continue;
    }
    payload::Installable copy = *stored;
    copy.IsSelected = true;
    pass.UpdateComponent(std::move(copy));
  }
  NotSelectedComponentList = options.TakeNotSelectedComponentList();
  logger::Info("ZOLTRA options applied successfully to components", "prefix", prefix, "selected",
               options.GetSelectedComponentCount(), "not_selected",
               NotSelectedComponentList.size());
  logSelection(*Registry, "Components part of installset (after ApplyZOLTRAOptions)",
               "Components not selected (after ApplyZOLTRAOptions)");
  return ZoltraReturnCode::Success;
}

ZoltraReturnCode InstallSetCore::RefineRegistry(const std::vector<std::string>& names,
                                                bool pldmMode, std::string_view minVersion) {
  return Registry->RefineRegistry(names, pldmMode, minVersion);
}

ZoltraReturnCode InstallSetCore::UpdateDeniedList() {
  logger::Info("Processing denied components");
  static const decltype(payload::PackagesInfo::Manifests) kNoBundles;
  const auto& manifests = Payload ? Payload->GetPackagesInfo().Manifests : kNoBundles;
  if (manifests.empty()) {
    logger::Info("No SWPKG manifests available for denied list processing");
    return ZoltraReturnCode::Success;
  }
  std::string updateMode;
  if (ApplicableSet && ApplicableSet->EngineOptions)
    updateMode = ToLower(ApplicableSet->EngineOptions->UpdateMode);
  const auto& bundle = manifests.front();
  const auto parsed = payload::ParseDeniedList({&bundle.DeniedList, &bundle.AffectedList});
  CAManifestLookup.clear();
  CAManifestLookup.insert(parsed.AdvisoryLookup.begin(), parsed.AdvisoryLookup.end());
  logger::Info("UpdateDeniedList: Total denied components", "count", parsed.DeniedNames.size());

  // The denied-list pass changes only the selected components it can block, so only those are
  // copied for it.
  std::vector<InstallableRef> copies;
  if (!parsed.DeniedNames.empty() && Registry) {
    const calculate_installset::DeniedNameIndex denied(parsed.DeniedNames);
    Registry->VisitInstallables([&](const registry::InstallableRef& stored) {
      if (stored && calculate_installset::DeniedComponentsProcessor::MayBlock(*stored, denied))
        copies.push_back(std::make_shared<payload::Installable>(*stored));
      return true;
    });
  }
  calculate_installset::DeniedComponentsProcessor processor;
  auto registry = Registry;
  processor.UpdateDeniedComponents(copies, parsed.DeniedNames, parsed.DeniedLookup,
                                   ExcludedComponentDetailsMap,
                                   [registry](const payload::Installable& changed) {
                                     if (registry) registry->UpdateComponent(changed);
                                   });
  const auto& inventory = Payload->GetInventory();
  calculate_installset::RemoveBlocklistedFromFailedDependencies(
      &FailedDependencyComponents, bundle.AffectedList, updateMode, inventory.GetHostOS());
  DeniedList = processor.GetDeniedList();
  logger::Info("Denied components processing completed", "count", DeniedList.size());
  return ZoltraReturnCode::Success;
}

ZoltraReturnCode InstallSetCore::UpdateExcludedList() {
  logger::Info("Processing excluded components");
  calculate_installset::ExcludeComponentsProcessor processor;
  if (Payload)
    processor.ProcessExcludeFilters(Payload->GetZoltraOptions(), Payload->GetExtraOptions());
  // Like the denied-list pass: no copies for a pass that can change nothing.
  const auto copies =
      processor.HasFilters() ? mutableCopies(Registry.get()) : std::vector<InstallableRef>{};
  auto registry = Registry;
  processor.UpdateExcludedComponents(copies, ExcludedComponentDetailsMap,
                                     [registry](const payload::Installable& changed) {
                                       if (registry) registry->UpdateComponent(changed);
                                     });
  const auto& excluded = processor.GetExcludedComponents();
  DeniedList.insert(DeniedList.end(), excluded.begin(), excluded.end());
  UnMatchedCategoryFilters = processor.GetUnMatchedCategoryFilters();
  logger::Info("Excluded components processing completed", "count", excluded.size(),
               "unmatched_categories", UnMatchedCategoryFilters.size());
  return ZoltraReturnCode::Success;
}

void InstallSetCore::filterDeniedAndExcludedFromSequence() {
  if (ExcludedComponentDetailsMap.empty()) return;
  auto filter = [this](auto& list, std::string_view message) {
    std::remove_reference_t<decltype(list)> kept;
    for (auto& installable : list) {
      if (installable && ExcludedComponentDetailsMap.count(ToLower(installable->Filename)) != 0) {
        logger::Debug(message, "filename", installable->Filename);
        continue;
      }
      kept.push_back(std::move(installable));
    }
    list = std::move(kept);
  };
  if (!TypeDInstallablesSequence.empty()) {
    filter(TypeDInstallablesSequence, "Filtering excluded component from sequence");
    logger::Debug("Filtered denied/excluded components from sequence", "remaining_count",
                  TypeDInstallablesSequence.size());
  }
  filter(TypeDNotSelectedComponents,
         "Filtering excluded not-selected component from sequence details");
  filter(BPlusInstallablesSequence, "Filtering excluded B+ component from sequence");
}

std::unique_ptr<InstallSetCoreInterface>
GetInstallSetCoreInterface(const std::string& manifestType, const engine::RequestRef& request,
                           const std::shared_ptr<engine::ZOLTRAEngineOptions>& engineOptions,
                           std::shared_ptr<engine::ProductValidator> validator) {
  auto core = std::make_shared<InstallSetCore>();
  if (request) {
    core->ApplicableSet = std::make_shared<calculate_installset::ZOLTRAApplicableSet>(
        std::static_pointer_cast<const payload::CommonPayloadInterface>(request), engineOptions);
    if (const auto* list = request->GetComponentList(); list != nullptr && !list->empty()) {
      core->ApplicableSet->SetComponentList(*list);
      logger::Info("SetupInstallSetCoreInterface: ComponentList filtering enabled",
                   "component_count", list->size());
    }
    logger::Debug("Initialized ApplicableSet from payload");
  } else {
    core->ApplicableSet =
        std::make_shared<calculate_installset::ZOLTRAApplicableSet>(engineOptions);
  }
  core->ApplicableSet->MainValidator = std::move(validator);
  core->Payload = request;
  core->ManifestType = manifestType;
  if (manifestType == constants::kManifestTypePrerequisites) {
    core->ApplicableSet->ClearComponentList();
    logger::Debug("Cleared ComponentList filter for prerequisites manifest processing");
    return std::make_unique<PreRequisiteInstallSet>(std::move(core));
  }
  return std::make_unique<MainInstallSet>(std::move(core));
}

namespace {

class StepToCalculateApplicableSet final : public InstallSetStepInterface {
 public:
  explicit StepToCalculateApplicableSet(InstallSetCoreInterface& core) : core_(core) {}
  ZoltraReturnCode Execute() override { return core_.CalculateApplicableSet(); }

 private:
  InstallSetCoreInterface& core_;
};

class StepToPopulateRegistry final : public InstallSetStepInterface {
 public:
  explicit StepToPopulateRegistry(InstallSetCoreInterface& core) : core_(core) {}
  ZoltraReturnCode Execute() override { return core_.PopulateRegistry(); }

 private:
  InstallSetCoreInterface& core_;
};

class StepToProcessMinActiveVersion final : public InstallSetStepInterface {
 public:
  explicit StepToProcessMinActiveVersion(InstallSetCoreInterface& core) : core_(core) {}
  ZoltraReturnCode Execute() override { return core_.ProcessMinimumActiveVersion(); }

 private:
  InstallSetCoreInterface& core_;
};

class StepToApplyZoltraOptionsToApplicableSet final : public InstallSetStepInterface {
 public:
  explicit StepToApplyZoltraOptionsToApplicableSet(InstallSetCoreInterface& core) : core_(core) {}
  ZoltraReturnCode Execute() override { return core_.ApplyZoltraOptions(); }

 private:
  InstallSetCoreInterface& core_;
};

class StepToRefineRegistry final : public InstallSetStepInterface {
 public:
  explicit StepToRefineRegistry(InstallSetCoreInterface& core) : core_(core) {}
  ZoltraReturnCode Execute() override {
    const InstallSetCoreRef core = core_.Core();
    if (!core) return ZoltraReturnCode::InvalidSolverOptions;
    // Taken before the first refining, which may drop records from the registry.
    std::vector<std::string> names;
    names.reserve(core->Registry->GetTotalComponentCount());
    core->Registry->VisitInstallables([&names](const registry::InstallableRef& installable) {
      names.push_back(installable->ComponentName);
      return true;
    });
    ZoltraReturnCode code = core_.RefineRegistry(core->NotSelectedComponentList, false, "");
    if (code != ZoltraReturnCode::Success) return code;
    code = core_.RefineRegistry(names, false, "");
    if (code != ZoltraReturnCode::Success) return code;
    core->Registry->ConvertTypeCDToTypeC();
    logSelection(*core->Registry, "Components part of installset", "Components not selected");
    return ZoltraReturnCode::Success;
  }

 private:
  InstallSetCoreInterface& core_;
};

class StepToCheckDependencyOnApplicableSet final : public InstallSetStepInterface {
 public:
  explicit StepToCheckDependencyOnApplicableSet(InstallSetCoreInterface& core) : core_(core) {}
  ZoltraReturnCode Execute() override { return core_.CheckDependencyOnApplicableSet(); }

 private:
  InstallSetCoreInterface& core_;
};

class StepToExcludeComponents final : public InstallSetStepInterface {
 public:
  explicit StepToExcludeComponents(InstallSetCoreInterface& core) : core_(core) {}
  ZoltraReturnCode Execute() override {
    ZoltraReturnCode code = core_.UpdateDeniedList();
    if (code != ZoltraReturnCode::Success) return code;
    code = core_.UpdateExcludedList();
    if (code != ZoltraReturnCode::Success) return code;
    const InstallSetCoreRef core = core_.Core();
    if (!core) return ZoltraReturnCode::InvalidSolverOptions;
    core->filterDeniedAndExcludedFromSequence();
    return ZoltraReturnCode::Success;
  }

 private:
  InstallSetCoreInterface& core_;
};

}  // namespace

std::vector<std::unique_ptr<InstallSetStepInterface>>
BuildInstallSetSteps(InstallSetCoreInterface& core) {
  std::vector<std::unique_ptr<InstallSetStepInterface>> steps;
  steps.push_back(std::make_unique<StepToCalculateApplicableSet>(core));
  steps.push_back(std::make_unique<StepToPopulateRegistry>(core));
  steps.push_back(std::make_unique<StepToProcessMinActiveVersion>(core));
  steps.push_back(std::make_unique<StepToApplyZoltraOptionsToApplicableSet>(core));
  steps.push_back(std::make_unique<StepToRefineRegistry>(core));
  steps.push_back(std::make_unique<StepToCheckDependencyOnApplicableSet>(core));
  steps.push_back(std::make_unique<StepToExcludeComponents>(core));
  return steps;
}

ZoltraReturnCode RunInstallSetSteps(InstallSetCoreInterface& core) {
  for (const auto& step : BuildInstallSetSteps(core)) {
    const ZoltraReturnCode code = step->Execute();
    if (code != ZoltraReturnCode::Success) return code;
  }
  return ZoltraReturnCode::Success;
}

CoreResult
CreateInstallSetFromCoreInterface(const engine::RequestRef& request,
                                  const std::shared_ptr<engine::ZOLTRAEngineOptions>& engineOptions,
                                  const std::string& manifestType,
                                  std::vector<payload::Installable>* installables,
                                  std::shared_ptr<engine::ProductValidator> validator) {
  auto kind =
      GetInstallSetCoreInterface(manifestType, request, engineOptions, std::move(validator));
  const InstallSetCoreRef core = kind ? kind->Core() : nullptr;
  if (!core) return {ZoltraReturnCode::InvalidSolverOptions, nullptr};
  // The core works on its own copy of the caller's list; the caller sees the result when the run
  // ends.
  if (installables != nullptr)
    core->Installable = std::make_shared<std::vector<Installable>>(*installables);
  const ZoltraReturnCode code = RunInstallSetSteps(*kind);
  if (code != ZoltraReturnCode::Success) {
    // A prerequisites run appends to the caller's list directly, so what it appended before failing
    // stays visible; a main run leaves the caller's list alone.
    if (installables != nullptr && manifestType == constants::kManifestTypePrerequisites) {
      *installables = core->InstallableList();
    }
    return {code, nullptr};
  }
  if (installables != nullptr) *installables = core->InstallableList();
  logger::Info("Finalizing install set", "RegCount", core->Registry->GetTotalComponentCount());
  return {ZoltraReturnCode::Success, core};
}

engine::PipelineResult CorePipeline::CreateInstallSetFromCoreInterface(
    const engine::RequestRef& request, const std::shared_ptr<engine::ZOLTRAEngineOptions>& options,
    std::string_view manifestType, engine::InstallableList* installables) const {
  CoreResult result = factory::CreateInstallSetFromCoreInterface(
      request, options, std::string(manifestType), installables,
      validators_ ? validators_() : nullptr);
  return {result.code, std::move(result.core)};
}

}  // namespace solver::factory
