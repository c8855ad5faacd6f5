/*
 * Runs the check on working copies of the registry's components, so the marks made while
 * evaluating stay off the registry's own records. EvaluateDependencies first stores its inputs in
 * Context, which the later steps read, then copies the components, fills the graph with them and
 * evaluates them one by one. The names of the failed ones are collected on the way and handed to
 * the graph's cascading cleanup, after which components the graph gained from elsewhere are kept
 * only if something requires them. For a failed component a second, separate look-up builds the
 * report of what is missing.
 */
#include "lib/dependency/orchestrator.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/common/flat_map.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/registry/text_fold.hpp"
#include "lib/dependency/evaluators.hpp"
#include "lib/dependency/neighbour_rules.hpp"
#include "lib/dependency/requirement_evaluator.hpp"
#include "lib/logger/logger.hpp"

namespace solver::dependency {

namespace text = registry::text;

namespace {

// A marker counts when it appears anywhere in a key name, in any case, so a key such as
// "my_bcm_tool" matches through "BCM".
constexpr std::array<std::string_view, 8> kBroadcomKeys = {
    "BcmNicFwUpg.exe", "bcmefwupg.exe", "BCM_OPEN",   "BCM",
    "BCM_NXE",         "BCM_NXE_PKG",   "IS_BCM_NXE", "NIC_NXE_PKG"};
// The order matters: copies are gathered type by type in this order, and the first copy of a file
// name is the one that gets evaluated. The same list decides which registry files do not count as
// discovered.
constexpr std::array<const char*, 3> kCheckedTypes = {"B+", "C", "D"};

// How a sub-group reads in the failure report: "OR" fails when nothing is met, "AND" when anything
// is not; other conditionals and empty sub-groups never fail.
bool subGroupFails(std::string_view listConditional, size_t requirements, size_t unmet) {
  if (requirements == 0) return false;
  // With three requirements, "OR" fails only when unmet is 3, while "AND" fails from 1 upwards.
  if (listConditional == "OR") return unmet == requirements;
  if (listConditional == "AND") return unmet != 0;
  return false;
}

// Starts reading an installable into cache.
void prefetchRecord(const Installable& record) {
  // The record is touched once per 64 bytes, so one of 200 bytes is fetched at offsets 0, 64, 128
  // and 192. A prefetch is only a hint and changes no result.
  const auto* bytes = reinterpret_cast<const char*>(&record);
  for (size_t offset = 0; offset < sizeof(Installable); offset += 64)
    __builtin_prefetch(bytes + offset);
}

// Starts reading the counts of the parts an installable shares, which copying and freeing it
// change, and its device class, which it copies. At thousands of components they lie all over the
// heap; a part made by make_shared has its count just before it.
void prefetchShared(const Installable& record) {
  auto count = [](const void* part) {
    // The last argument asks for the memory with intent to write, because copying raises the count
    // and freeing lowers it. The subtraction is done on an integer, as the address lies outside
    // the part itself.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(part) - 16), 1);
  };
  count(record.ManifestEntry.shared().get());
  count(record.ManifestFile.shared().get());
  count(&record.TargetGUIDs.get());
  count(&record.ControllerTargetGUIDS.get());
  count(&record.SWKeysExpectedPaths.get());
  count(&record.DriveDevices.get());
  // This part may be absent, so it is tested before its count is looked for.
  if (record.SWPkgs) count(record.SWPkgs.get());
  __builtin_prefetch(record.DeviceGuid.data());
}

// Whole records are fetched at twice this distance and their shared parts at this distance,
// because the pointers to the parts can be read cheaply only once the record itself has arrived.
// At index 10, record 18 is fetched, and the parts of record 14.
constexpr size_t kCopyAhead = 4;

// An evaluation's working copies, side by side; freed last to first with the next ones' counts
// read ahead.
struct Copies {
  // Pointers handed out elsewhere point straight into items, so the block is neither copied nor
  // assigned, and items must not grow past its reserved capacity once the first pointer exists.
  Copies() = default;
  Copies(const Copies&) = delete;
  Copies& operator=(const Copies&) = delete;
  // The copies are popped one at a time instead of being left to the vector's own destructor, so
  // that the prefetches can run between them. With last at 20, record 12 is fetched and the counts
  // of record 16.
  ~Copies() {
    while (!items.empty()) {
      const size_t last = items.size() - 1;
      if (last >= 2 * kCopyAhead) prefetchRecord(items[last - 2 * kCopyAhead]);
      if (last >= kCopyAhead) prefetchShared(items[last - kCopyAhead]);
      items.pop_back();
    }
  }
  std::vector<Installable> items;
};

}  // namespace

// One matching key is enough, and an entry without keys gives false. The requirement evaluator
// uses the same test for its ignore rules.
bool hasBroadcomSWKey(const Installable& installable) {
  for (const payload::SWKeyEntry& key : installable.ManifestEntry->SWKeys) {
    for (std::string_view marker : kBroadcomKeys) {
      if (text::containsFold(key.Name, marker)) return true;
    }
  }
  return false;
}

// ---- context ----

const payload::PackagesInfo& EvaluationContext::Packages() const {
  // A context without packages answers as if they were empty, so callers need no null test. The
  // static object lives to the end of the program, which keeps the returned reference valid; Inv
  // and Options work the same way.
  static const payload::PackagesInfo empty;
  return SWPkgs != nullptr ? *SWPkgs : empty;
}

const payload::Inventory& EvaluationContext::Inv() const {
  static const payload::Inventory empty;
  return Inventory != nullptr ? *Inventory : empty;
}

const payload::ZoltraOptions& EvaluationContext::Options() const {
  static const payload::ZoltraOptions empty;
  return ZoltraOptions != nullptr ? *ZoltraOptions : empty;
}

bool EvaluationContext::IsOffline() const { return text::equalFold(UpdateMode, "Offline"); }

const std::unordered_set<std::string>& EvaluationContext::DeniedNames() const {
  // The optional tells "not read yet" from "read and empty", so an empty list is not parsed again.
  // The fill happens inside a const method and without a lock, so the first call must not overlap
  // with another on the same context.
  if (!deniedNames_) {
    deniedNames_.emplace();
    const payload::PackagesInfo& packages = Packages();
    // Without a manifest the set stays empty and no name is denied.
    if (!packages.Manifests.empty()) {
      const auto parsed = payload::ParseDeniedList({&packages.Manifests.front().DeniedList});
      *deniedNames_ = rules::GetComponentMapFromLists(parsed.DeniedNames);
    }
  }
  return *deniedNames_;
}

// ---- evaluation ----

common::Result<DependencyGraphBuilder> DependencyOrchestrator::EvaluateDependencies(
    registry::Registry* registry, const payload::PackagesInfo& packages, std::string updateMode,
    const payload::Inventory& inventory, const payload::ZoltraOptions& options,
    bool isSupportOfflineRuntime) {
  // A new context for each run also drops the denied names cached by the run before. It keeps the
  // addresses of the arguments, so these must stay alive for as long as the context is used.
  Context = std::make_shared<EvaluationContext>();
  Context->Registry = registry;
  Context->SWPkgs = &packages;
  Context->Inventory = &inventory;
  Context->ZoltraOptions = &options;
  Context->UpdateMode = std::move(updateMode);
  Context->IsSupportOfflineRuntime = isSupportOfflineRuntime;
  // Cleared ahead of the registry test, so that a call that ends in an error does not leave the
  // failures of an earlier run behind.
  FailedComponents.clear();

  if (registry == nullptr) return common::Error("[ERROR]: EvaluateDependencies: Registry is empty");

  const std::vector<InstallablePtr> components = getDependencyCheckComponentsFromRegistry();
  DependencyGraphBuilder graph;
  if (components.empty()) {
    logger::Debug("EvaluateDependencies: No components of type B+, C and D found in registry");
    return graph;
  }
  logger::Debug("EvaluateDependencies: Processing components", "count", components.size());
  // All components become nodes before the first one is evaluated, since an evaluation may draw an
  // edge to a component that comes later in the list.
  for (const InstallablePtr& component : components)
    graph.AddDependencyNode(component->Filename, component);

  // These names are the starting points of the cascading cleanup below, which is given them
  // together with the components of the graph.
  std::vector<std::string> failedNames;
  // Views of the copies' names, which the evaluation never changes.
  FlatMap<std::string_view, bool> processed;
  processed.reserve(components.size());
  for (size_t at = 0; at < components.size(); ++at) {
    // The catalogue entries, which hold the requirements, lie far apart: the next ones are read
    // ahead, and the requirements of the nearer ones.
    if (at + 2 * kCopyAhead < components.size())
      __builtin_prefetch(components[at + 2 * kCopyAhead]->ManifestEntry.shared().get());
    if (at + kCopyAhead < components.size()) {
      const auto& ahead =
          components[at + kCopyAhead]->ManifestEntry->InstallationDependency.DependencyRequirement;
      if (!ahead.empty()) __builtin_prefetch(&ahead.front());
    }
    const InstallablePtr& component = components[at];
    if (!processed.try_emplace(component->Filename, true).second)
      continue;  // a later filing of the same file
    // A component that arrived already failed is not evaluated again and keeps its reason, but its
    // name still goes to the cleanup so that its dependants are dealt with too.
    if (component->HasFailedDependency) {
      logger::Debug(
          "EvaluateDependencies: Skipping dependency evaluation (already marked as failed)",
          "filename", component->Filename, "reason",
          component->IsInstallableReason.empty() ? std::string("Unknown reason")
                                                 : component->IsInstallableReason);
      failedNames.push_back(component->Filename);
      continue;
    }
    // Only type C copies can be unselected here, because the gathering step filters the other
    // types. They stay in the graph as possible dependencies without being checked themselves.
    if (!component->IsSelected) {
      logger::Debug(
          "EvaluateDependencies: Skipping dependency evaluation for non-selected component",
          "filename", component->Filename);
      continue;
    }
    // Such a component is neither evaluated nor failed, so it stays in the graph as it is.
    if (Context->IsOffline() &&
        text::equalFold(component->DeviceGuid, constants::kSoftwareDeviceClass)) {
      logger::Debug(
          "EvaluateDependencies: Skipping SW component dependency evaluation in offline mode",
          "filename", component->Filename);
      continue;
    }
    if (EvaluateDependenciesForInstallable(*component, graph)) continue;
    // This has to follow the evaluation, because it reads the driver mark that the evaluation
    // sets. A component removed here is left out of failedNames and gets neither a failure reason
    // nor a report.
    if (removeBroadcomIfOSIncompatible(component, graph)) continue;
    failedNames.push_back(component->Filename);
    // The reason must be set before the warning below, which prints it.
    setDependencyFailureMessage(*component);
    populateResolvedInstallationDependency(*component);
    logger::Warn("EvaluateDependencies: Component failed dependency evaluation", "filename",
                 component->Filename, "reason", component->IsInstallableReason);
  }

  std::map<std::string, InstallablePtr> all = graph.GetAllComponents();
  // The cleanup comes before the discovered components are judged, so that their need is read from
  // the graph as the cleanup leaves it.
  FailedComponents = graph.CascadingCleanup(failedNames, all);

  const std::vector<std::string> discovered = getDiscoveredComponents(all);
  if (!discovered.empty()) {
    logger::Debug("EvaluateDependencies: Components discovered from SWPkgs", "count",
                  discovered.size());
    // Names are only collected in this loop and removed afterwards, so every discovered component
    // is judged against the same graph. One that is required by another discovered component
    // therefore counts as needed.
    std::vector<std::string> unneeded;
    size_t needed = 0;
    for (const std::string& name : discovered) {
      const DependencyNode* node = graph.Node(name);
      // A name without a node is treated like one that nothing requires.
      if (node != nullptr && !node->RequiredBy.empty()) {
        ++needed;
        logger::Debug("EvaluateDependencies: Discovered component is NEEDED", "component", name,
                      "requiredByCount", node->RequiredBy.size());
      } else {
        logger::Warn("EvaluateDependencies: Discovered component is NOT NEEDED - will be removed",
                     "component", name);
        unneeded.push_back(name);
      }
    }
    if (!unneeded.empty()) {
      logger::Debug("EvaluateDependencies: Removing unneeded discovered components from graph",
                    "count", unneeded.size());
      for (const std::string& name : unneeded) {
        // The node and the map entry go together, so that the count logged at the end matches the
        // graph.
        graph.RemoveNode(name);
        all.erase(name);
      }
    }
    logger::Debug("EvaluateDependencies: Discovered components summary", "needed", needed,
                  "removedAsUnneeded", unneeded.size());
  }

  if (!FailedComponents.empty()) {
    logger::Warn("EvaluateDependencies: Components failed dependency checks", "count",
                 FailedComponents.size());
  }
  logger::Debug("EvaluateDependencies: Completed", "componentsInGraph", all.size());
  // Failed components are not an error of the call: the graph is returned and FailedComponents
  // tells which ones dropped out.
  return graph;
}

bool DependencyOrchestrator::EvaluateDependenciesForInstallable(Installable& installable,
                                                                DependencyGraphBuilder& graph) {
  const auto& groups = installable.ManifestEntry->InstallationDependency.DependencyRequirement;
  // An installable without requirements passes even when no context has been set, since this test
  // comes first.
  if (groups.empty()) {
    logger::Debug("EvaluateDependenciesForInstallable: No dependency requirements found");
    return true;
  }
  if (!Context) {
    logger::Error("EvaluateDependenciesForInstallable: no evaluation context", "filename",
                  installable.Filename);
    return false;
  }
  // Every group must hold; each is evaluated even after one fails, so its edges and marks still
  // land.
  const RequirementGroupEvaluator evaluator;
  bool met = true;
  for (const payload::DependencyRequirementGroup& group : groups) {
    const bool groupMet = evaluator.EvaluateRequirementGroup(installable, group.ListConditional,
                                                             group.SubRequirements, *this, graph);
    // The group has been evaluated by now, so the short circuit in this expression skips no work.
    met = met && groupMet;
  }
  return met;
}

std::vector<InstallablePtr>
DependencyOrchestrator::getDependencyCheckComponentsFromRegistry() const {
  // Pointers are gathered first, so that the number of copies is known before the block is
  // reserved.
  std::vector<const Installable*> records;
  for (const char* type : kCheckedTypes) {
    const registry::ComponentGroup* group = Context->Registry->GetComponentGroup(type);
    if (group == nullptr) {
      logger::Debug(
          "getDependencyCheckComponentsFromRegistry: No component group found in registry",
          "compType", type);
      continue;
    }
    // Type C components are taken even when unselected, so that others can find them in the graph.
    const bool selectedOnly = std::string_view(type) != "C";
    for (const auto& [target, components] : group->Targets()) {
      for (const auto& [file, installable] : components.Entries()) {
        if (selectedOnly && !installable->IsSelected) continue;
        records.push_back(installable.get());
      }
    }
  }
  // The working copies lie side by side in one block they share, instead of each in a heap block
  // of its own: the passes over them read them in order, and they are freed together.
  auto block = std::make_shared<Copies>();
  // This reserve is required for correctness, not only for speed: without it a growing vector
  // would move the copies and leave the pointers already in out dangling.
  block->items.reserve(records.size());
  std::vector<InstallablePtr> out;
  out.reserve(records.size());
  for (size_t at = 0; at < records.size(); ++at) {
    if (at + 2 * kCopyAhead < records.size()) prefetchRecord(*records[at + 2 * kCopyAhead]);
    if (at + kCopyAhead < records.size()) prefetchShared(*records[at + kCopyAhead]);
    // The pointer refers to one copy but shares ownership of the whole block, so a single
    // surviving pointer keeps all the copies alive.
    out.emplace_back(block, &block->items.emplace_back(*records[at]));
  }
  return out;
}

void DependencyOrchestrator::setDependencyFailureMessage(Installable& installable) const {
  // Both the flag and a reason must be present for the early return; a flag without a reason still
  // gets one below.
  if (installable.HasFailedDependency && !installable.IsInstallableReason.empty()) {
    logger::Debug(
        "setDependencyFailureMessage: Component already has failure reason, not overwriting",
        "filename", installable.Filename, "reason", installable.IsInstallableReason);
    return;
  }
  installable.HasFailedDependency = true;
  installable.IsInstallable = false;
  // The reboot reason is set during evaluation without the failure flag, so it gets past the test
  // above and has to be preserved here as the more exact one.
  if (installable.IsInstallableReason != "DependencyNeedsReboot")
    installable.IsInstallableReason = "UnMetDependencies";
}

void DependencyOrchestrator::populateResolvedInstallationDependency(
    Installable& installable) const {
  // The requirements are looked up anew because the evaluation answers only with yes or no, while
  // the report needs versions, names and places. No edges are added here.
  const auto& groups = installable.ManifestEntry->InstallationDependency.DependencyRequirement;
  if (groups.empty()) return;
  payload::DependentComponentsInfo report;
  for (const payload::DependencyRequirementGroup& group : groups) {
    report.Relation = group.ListConditional;
    for (const payload::SubRequirementGroup& sub : group.SubRequirements) {
      payload::DependentComponents failing{std::string(sub.ListConditional), {}};
      size_t unmet = 0;
      for (const payload::Requirement& requirement : sub.Requirement) {
        bool met = false;
        payload::DependentCompDetails detail =
            resolveRequirementDetail(installable, requirement, met);
        if (met) continue;
        ++unmet;
        failing.Details.push_back(std::move(detail));
      }
      // Details are collected before it is known whether the sub-group fails. With two
      // requirements under "OR" and one unmet, failing holds one detail and is then dropped,
      // because one met requirement is enough.
      if (subGroupFails(sub.ListConditional, sub.Requirement.size(), unmet) &&
          !failing.Details.empty()) {
        report.Groups.push_back(std::move(failing));
      }
    }
  }
  // With nothing to report, the installable's existing report and message list are left as they
  // were.
  if (report.Groups.empty()) return;
  std::vector<std::string> descriptions;
  for (const auto& group : report.Groups) {
    for (const auto& detail : group.Details) {
      if (detail.Description.empty()) continue;
      // A linear search keeps the messages in the order of their first appearance while dropping
      // repeats.
      if (std::find(descriptions.begin(), descriptions.end(), detail.Description) ==
          descriptions.end()) {
        descriptions.push_back(detail.Description);
      }
    }
  }
  // The report is moved only now, after the loop above has read its descriptions. The message list
  // is replaced only if at least one requirement carried a message.
  installable.EvaluatedInstallationDependency = std::move(report);
  if (!descriptions.empty()) installable.DependencyStringList = std::move(descriptions);
}

payload::DependentCompDetails DependencyOrchestrator::resolveRequirementDetail(
    Installable& installable, const payload::Requirement& requirement, bool& met) const {
  payload::DependentCompDetails detail;
  detail.SWKey = requirement.SWKey;
  detail.MatchRule = requirement.Type;
  detail.RequiredVersion = requirement.Version;
  detail.Description = requirement.Message;
  // Met is the starting answer because the first two returns concern requirements that do not
  // apply: a blank GUID or another operating system. The requirement's own fields are already
  // copied, so each return hands back a usable detail.
  met = true;

  if (text::trim(requirement.RequirementGUID).empty()) return detail;
  const EvaluationContext& context = *Context;
  const payload::HostOS& host = context.EffectiveOS();
  if (!OSDependencyEvaluator().EvaluateOSDependencyWithHost(host, requirement)) {
    logger::Debug("resolveRequirementDetail: skipping OS-incompatible requirement", "swKey",
                  requirement.SWKey, "reqOS", requirement.OSVersion.Name, "hostOsType",
                  host.OsType);
    return detail;
  }
  const payload::Text& romFamily = context.RomFamily();
  if (auto device = InventoryChecker().findMatchingDevice(
          requirement.DeviceGUID, requirement.RequirementGUID, context.Inv())) {
    // The installed version is recorded before it is judged, so that a report on a version that is
    // too old can show both what is there and what is required.
    detail.InstalledVersion = device->Version;
    if (rules::EvaluateVersionCondition(requirement.DeviceGUID, requirement.Type, device->Version,
                                        requirement.Version,
                                        text::dottedExtension(installable.Filename),
                                        installable.ManifestFile->TargetGUIDs, romFamily)) {
      return detail;
    }
  }
  // From here on only a satisfying component in the registry can turn the answer back to met.
  met = false;

  const payload::PackagesInfo& packages = context.Packages();
  const std::string bundleId =
      packages.Manifests.empty() ? std::string() : std::string(packages.Manifests.front().BundleId);
  auto takeFrom = [&detail](const Installable& found) {
    detail.Name = found.Name;
    detail.AvailableVersion = found.ComponentVersion;
    // The key named by the requirement takes precedence; the found component's first key only
    // fills a blank.
    if (detail.SWKey.empty() && !found.ManifestEntry->SWKeys.empty())
      detail.SWKey = found.ManifestEntry->SWKeys.front().Name;
  };
  const RegistryEvaluator evaluator;
  // This look-up tells whether the dependency is present at all, and the next one whether it
  // satisfies the requirement. A component can thus be reported as present and still leave the
  // requirement unmet.
  if (auto found = evaluator.FindInRegistry(context.Registry, requirement, installable)) {
    detail.PresentInInstallset = true;
    detail.FileName = found->filename;
    takeFrom(*found->installable);
  }
  const RegistryResult inRegistry = evaluator.EvaluateDependencyAgainstRegistry(
      context.Registry, romFamily, installable, requirement);
  if (inRegistry.satisfied) {
    detail.FoundInBundle = bundleId;
    detail.FileName = inRegistry.filename;
    // The file name is set even if no component comes with the result; name and version are then
    // left as they are.
    if (inRegistry.installable) takeFrom(*inRegistry.installable);
    met = true;
    return detail;
  }
  const Match package = evaluator.EvaluateDependencyAgainstSWPkgs(packages, romFamily, host,
                                                                  installable, requirement);
  if (package.satisfied) {
    // Where the dependency is, although a package the solve has not selected does not meet it.
    detail.FoundInBundle = bundleId;
    detail.FileName = package.name;
    // If no installable can be made from the package, the detail keeps the name and version found
    // earlier, if there were any.
    if (auto made = evaluator.GetInstallableFromSWPkgs(package.name, packages.Manifests,
                                                       packages.SchemaVersion)) {
      takeFrom(*made);
    }
  }
  return detail;
}

bool DependencyOrchestrator::removeBroadcomIfOSIncompatible(const InstallablePtr& installable,
                                                            DependencyGraphBuilder& graph) const {
  // Both conditions are needed: a Broadcom key and the driver mark, which the requirement
  // evaluator sets. Otherwise the component fails in the ordinary way.
  if (!hasBroadcomSWKey(*installable) || !installable->HasDriverDependency) return false;
  const payload::HostOS& host = Context->EffectiveOS();
  if (rules::IsCompatibleWithOS(&host, installable->ManifestEntry->SupportedOperatingSystems,
                                installable->Filename)) {
    return false;
  }
  logger::Info(
      "removeBroadcomIfOSIncompatible: Removing Broadcom component - driver dependency unsatisfied and OS not compatible",
      "filename", installable->Filename);
  // The component leaves the registry and the graph together. The argument is the working copy,
  // which the caller still holds, so it can be used for the graph after the registry has dropped
  // its own.
  Context->Registry->RemoveComponent(installable->ComponentType, *installable);
  graph.RemoveNode(installable->Filename);
  return true;
}

std::vector<std::string> DependencyOrchestrator::getDiscoveredComponents(
    const std::map<std::string, InstallablePtr>& components) const {
  // Views of the registry's own keys in a hash table: no key is copied to be looked up, and a
  // look-up reads one key instead of comparing keys all over the heap.
  FlatMap<std::string_view, bool> fileKeys;
  fileKeys.reserve(components.size());
  for (const char* type : kCheckedTypes) {
    const registry::ComponentGroup* group = Context->Registry->GetComponentGroup(type);
    if (group == nullptr) continue;
    // Every file of these groups is entered, selected or not, so an unselected registry component
    // never counts as discovered. The views stay valid because the registry is not changed within
    // this method.
    for (const auto& [target, entries] : group->Targets()) {
      for (const auto& entry : entries.Entries()) fileKeys.try_emplace(entry.first, true);
    }
  }
  std::vector<std::string> out;
  // The map is walked in key order, so the names come out sorted.
  for (const auto& entry : components) {
    if (fileKeys.find(std::string_view(entry.first)) == nullptr) out.push_back(entry.first);
  }
  return out;
}

}  // namespace solver::dependency
