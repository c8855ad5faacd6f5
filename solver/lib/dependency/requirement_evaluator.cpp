/*
 * Decides whether a component's requirements hold, on three levels: a group combines sub-groups, a
 * sub-group combines requirements, and a single requirement is filtered, then checked by its
 * condition. The answer of the lower levels has two parts, satisfied and ignored, and an ignored
 * item is left out of the combination above it. The check looks in the server inventory first,
 * then in the registry, and last in the packages, which can only tell where a dependency is. On
 * the way it changes the dependent and adds graph edges, and it reads its inputs from the
 * orchestrator's Context, which must be set beforehand.
 */
#include "lib/dependency/requirement_evaluator.hpp"

#include "lib/constants/constants.hpp"
#include "lib/core/registry/text_fold.hpp"
#include "lib/dependency/evaluators.hpp"
#include "lib/dependency/neighbour_rules.hpp"
#include "lib/logger/logger.hpp"

namespace solver::dependency {

namespace text = registry::text;

namespace {

// The two list conditionals are compared exactly as written here, whereas the conditions below are
// compared after upper-casing the manifest's text. These constants must therefore stay in upper
// case.
constexpr std::string_view kAnd = "AND";
constexpr std::string_view kOr = "OR";
constexpr std::string_view kAlreadyActive = "ALREADYACTIVE";
constexpr std::string_view kInstalledBefore = "INSTALLEDBEFORE";
constexpr std::string_view kInstallWith = "INSTALLWITH";
// Adapters of this class may depend on components that must reboot first.
constexpr std::string_view kRebootExemptClass = "79F0C163-0C13-4662-9DEA-09235FEF90CB";

// The whole class must be equal apart from case; a class that merely contains one of the two does
// not count.
bool isDownstreamClass(std::string_view deviceGuid) {
  return text::equalFold(deviceGuid, constants::kDownstreamDeviceClassA) ||
         text::equalFold(deviceGuid, constants::kDownstreamDeviceClassB);
}

}  // namespace

bool IsDownstreamDeviceComponent(const Installable& installable) {
  // Either sign is enough: the device class, or a file that is recognised as a drive firmware
  // package by its name and key paths.
  return isDownstreamClass(installable.DeviceGuid) ||
         rules::IsDriveFWPkgComponent(installable.Filename, installable.SWKeysExpectedPaths);
}

// ---- groups ----

bool RequirementGroupEvaluator::EvaluateRequirementGroup(
    Installable& dependent, std::string_view listConditional,
    std::span<const payload::SubRequirementGroup> subRequirements,
    DependencyOrchestrator& orchestrator, DependencyGraphBuilder& graph) const {
  // A conditional that is neither of the two lets the group pass without evaluating it, so that a
  // malformed manifest entry does not block the component.
  if (listConditional != kAnd && listConditional != kOr) {
    logger::Warn(
        "EvaluateRequirementGroup: Unknown ListConditional, returning true (wrongly populated manifest)",
        "listConditional", listConditional);
    return true;
  }
  if (subRequirements.empty()) return true;
  const bool isAnd = listConditional == kAnd;
  // The start value is the one that leaves the combination unchanged: true for "AND", where one
  // false decides, and false for "OR", where one true decides.
  bool result = isAnd;
  size_t ignored = 0;
  size_t skipped = 0;
  const SubRequirementGroupEvaluator subEvaluator;
  for (size_t index = 0; index < subRequirements.size(); ++index) {
    const payload::SubRequirementGroup& sub = subRequirements[index];
    // A sub-group without requirements has no say in the result and is only counted.
    if (sub.Requirement.empty()) {
      ++skipped;
      logger::Debug(
          "EvaluateRequirementGroup: Ignoring wrongly populated dependency at SubRequirement",
          "index", index);
      continue;
    }
    const RequirementOutcome outcome = subEvaluator.EvaluateSubRequirementGroup(
        dependent, sub.ListConditional, sub.Requirement, orchestrator, graph);
    if (outcome.ignored) {
      ++ignored;
      continue;
    }
    if (isAnd) {
      // Later sub-groups still run: their edges and marks belong to the solve whatever this one
      // said.
      result = result && outcome.satisfied;
    } else {
      result = result || outcome.satisfied;
      // An "OR" group stops at the first sub-group that holds, so the later ones add no edges and
      // leave no marks.
      if (result) break;
    }
  }
  // If every sub-group was ignored, the group holds. Without this test an "OR" group would return
  // its starting false. The next line does the same for a group whose sub-groups were all empty.
  if (ignored == subRequirements.size()) return true;
  if (skipped == subRequirements.size()) return true;
  return result;
}

RequirementOutcome SubRequirementGroupEvaluator::EvaluateSubRequirementGroup(
    Installable& dependent, std::string_view listConditional,
    std::span<const payload::Requirement> requirements, DependencyOrchestrator& orchestrator,
    DependencyGraphBuilder& graph) const {
  if (listConditional != kAnd && listConditional != kOr) {
    logger::Warn(
        "EvaluateSubRequirementGroup: Unknown ListConditional, returning true (wrongly populated manifest)",
        "listConditional", listConditional);
    return {true, false};
  }
  // An empty list counts as satisfied and must be caught here, before the "OR" start value of
  // false could become the answer.
  if (requirements.empty()) return {true, false};
  const bool isAnd = listConditional == kAnd;
  bool result = isAnd;
  size_t ignored = 0;
  const RequirementEvaluator evaluator;
  for (const payload::Requirement& requirement : requirements) {
    const RequirementOutcome outcome =
        evaluator.EvaluateRequirement(dependent, orchestrator, graph, requirement);
    if (outcome.ignored) {
      ++ignored;
      continue;
    }
    if (isAnd) {
      // There is no early exit under "AND": the remaining requirements are still evaluated for the
      // edges and marks they leave.
      result = result && outcome.satisfied;
    } else {
      result = result || outcome.satisfied;
      // The first satisfied requirement in manifest order wins, and the alternatives after it are
      // not looked at.
      if (result) break;
    }
  }
  // Only a sub-group whose requirements were all ignored is itself passed on as ignored. With one
  // ignored and one unmet under "OR", the result is {false, false} and counts as a failure.
  if (ignored == requirements.size()) return {true, true};
  return {result, false};
}

// ---- single requirement ----

RequirementOutcome RequirementEvaluator::EvaluateRequirement(
    Installable& dependent, DependencyOrchestrator& orchestrator, DependencyGraphBuilder& graph,
    const payload::Requirement& requirement) const {
  const bool driver = IsDriverRequirement(requirement);
  // The mark is set before the filters below can return, so it stands even if the requirement is
  // then ignored. The orchestrator reads it when deciding whether to drop a Broadcom component.
  if (text::toUpper(dependent.ComponentType) == "D" && driver) dependent.HasDriverDependency = true;
  // In an ignored outcome the first value has no effect, because the callers test the second one
  // before it.
  if (EvaluateIgnoreConditions(orchestrator, dependent, requirement)) return {false, true};
  const EvaluationContext& context = *orchestrator.Context;
  // A requirement for another operating system or server model does not apply to this host, so it
  // is ignored and not failed.
  if (!OSDependencyEvaluator().EvaluateOSDependencyWithHost(context.EffectiveOS(), requirement))
    return {false, true};
  if (!CheckServerModelRequirement(context.Inv().Model, requirement)) return {false, true};

  const std::string condition = text::toUpper(requirement.Condition);
  if (condition == kAlreadyActive) {
    return {EvaluateDependencyAlreadyActiveCondition(dependent, orchestrator, graph, requirement),
            false};
  }
  if (condition == kInstalledBefore) {
    return {EvaluateDependencyInstalledBeforeCondition(dependent, orchestrator, graph, requirement),
            false};
  }
  // For this condition neither the dependent nor the requirement is passed on, so nothing is
  // looked up and no edge is added.
  if (condition == kInstallWith) return {EvaluateDependencyInstallWithCondition(), false};
  logger::Warn("EvaluateRequirement: Unknown condition, returning success", "condition",
               requirement.Condition);
  // An unknown condition counts as satisfied, not as ignored, so it can fulfil an "OR" list on its
  // own.
  return {true, false};
}

bool RequirementEvaluator::CheckServerModelRequirement(
    std::string_view serverModel, const payload::Requirement& requirement) const {
  const auto& models = requirement.ServerModel;
  // A requirement that lists no models applies to every server.
  if (models.empty()) return true;
  // A single entry with an asterisk anywhere in it accepts every model; it is not matched as a
  // pattern. Lists with more entries go to the case-blind look-up below.
  if (models.size() == 1 && models.front().find('*') != std::string::npos) return true;
  return text::listContainsFold(models, serverModel);
}

bool RequirementEvaluator::EvaluateIgnoreConditions(const DependencyOrchestrator& orchestrator,
                                                    const Installable& dependent,
                                                    const payload::Requirement& requirement) const {
  // The rules below are tried in order and the first that matches decides, so moving one changes
  // the outcome for components that fit several.
  const std::string type = text::toUpper(dependent.ComponentType);
  const bool driver = IsDriverRequirement(requirement);
  const bool broadcom = hasBroadcomSWKey(dependent);
  const EvaluationContext* context = orchestrator.Context.get();

  // This case must precede the next rule, which would ignore each driver requirement of types C
  // and CD. For a Broadcom component it is ignored only if the driver is in the registry;
  // otherwise false is returned at once so that the dependency gets checked.
  if ((type == "C" || type == "CD") && driver && broadcom) {
    if (driverDependencyInRegistry(&orchestrator, requirement)) {
      logger::Debug(
          "EvaluateIgnoreConditions: Broadcom UEFI - driver dependency found in registry, ignoring");
      return true;
    }
    logger::Debug(
        "EvaluateIgnoreConditions: Broadcom UEFI - driver dependency NOT in registry, will check dependency");
    return false;
  }
  if ((type == "A" || type == "B" || type == "B+" || type == "B-" || type == "C" || type == "CD") &&
      driver) {
    logger::Debug(
        "EvaluateIgnoreConditions: Ignoring driver dependency for Type A, B, B+, B-, C/D and C components");
    return true;
  }
  if (type == "D" && broadcom && !driver) {
    logger::Debug(
        "EvaluateIgnoreConditions: Ignoring self firmware dependency for broadcom firmware as now it is pure type D");
    return true;
  }
  // All four parts must hold. Offline without runtime support, the driver requirement of a type D
  // component is still checked.
  if (context != nullptr && context->IsOffline() && type == "D" && driver &&
      context->IsSupportOfflineRuntime) {
    logger::Debug(
        "EvaluateIgnoreConditions: Ignoring driver dependency for Type D components in offline update mode "
        "(IsSupportOfflineRuntime=true)");
    return true;
  }
  // For a downstream device only requirements on one of its own controller targets matter. If the
  // controller list is empty, the requirement is ignored.
  if (IsDownstreamDeviceComponent(dependent) &&
      !text::listContainsFold(dependent.ControllerTargetGUIDS, requirement.RequirementGUID)) {
    logger::Debug(
        "EvaluateIgnoreConditions: Ignoring controller dependency not present for downstream device");
    return true;
  }
  // This is the case of a component whose requirement names its own device class. Type D never
  // enters here, because the Broadcom rule above has already returned for it.
  if (text::toUpper(requirement.DeviceGUID).find(text::toUpper(dependent.DeviceGuid)) !=
          std::string::npos &&
      !driver && broadcom) {
    const auto& targets = dependent.ManifestFile->TargetGUIDs;
    const bool ownTarget = text::listContainsFold(targets, requirement.RequirementGUID);
    if (!ownTarget) {
      logger::Debug(
          "EvaluateIgnoreConditions: Ignoring broadcom self-dependency (target GUID not in component)");
      return true;
    }
    // The text after the last dot is taken without the dot: "pack.signed.bin" gives "bin", and a
    // name without a dot gives an empty extension.
    const size_t dot = dependent.ComponentName.rfind('.');
    const std::string extension =
        dot == std::string::npos ? std::string() : dependent.ComponentName.substr(dot + 1);
    // An equal version means that the component itself brings what it asks for, so there is
    // nothing left to check. With any other version the method returns false and the requirement
    // is evaluated normally.
    if (rules::EvaluateVersionCondition(dependent.DeviceGuid, "EQ", dependent.ComponentVersion,
                                        requirement.Version, extension, targets, "")) {
      logger::Debug("EvaluateIgnoreConditions: Ignoring broadcom self-dependency (versions match)");
      return true;
    }
    return false;
  }
  return false;
}

bool RequirementEvaluator::driverDependencyInRegistry(
    const DependencyOrchestrator* orchestrator, const payload::Requirement& requirement) const {
  // Without a context or registry no driver can be found, which the caller treats like a driver
  // that is absent.
  if (orchestrator == nullptr || !orchestrator->Context ||
      orchestrator->Context->Registry == nullptr)
    return false;
  bool found = false;
  orchestrator->Context->Registry->VisitInstallables(
      [&found, &requirement](const registry::InstallableRef& installable) {
        // Presence is enough here; the required version is not compared. Each call overwrites
        // found, so the visit has to end at the first hit, which the returned false asks for.
        found = installable->IsValid &&
                text::equalFold(installable->DeviceGuid, constants::kSoftwareDeviceClass) &&
                text::listContainsFold(installable->ManifestFile->TargetGUIDs,
                                       requirement.RequirementGUID);
        return !found;
      });
  return found;
}

// ---- conditions ----

std::pair<bool, bool> RequirementEvaluator::commonDependencyEvaluation(
    Installable& dependent, const DependencyOrchestrator& orchestrator, std::string_view condition,
    const payload::Requirement& requirement) const {
  // The pair returned here reads as found and stop. {true, false} ends the search with success,
  // {false, true} ends it with failure, and {false, false} sends the caller on to the registry.
  const Match match = InventoryChecker().EvaluateDependencyAgainstInventory(
      dependent, requirement, orchestrator.Context->Inv());
  if (match.satisfied) {
    logger::Debug("Dependency found in inventory", "conditionType", condition, "componentName",
                  match.name);
    return {true, false};
  }
  const bool alreadyActive = condition == kAlreadyActive;
  if (alreadyActive) {
    logger::Error(
        "EvaluateDependencyAlreadyActiveCondition: Dependency not found in Server inventory. Marking as FD");
  } else {
    logger::Info(
        "EvaluateDependencyInstalledBeforeCondition: Dependency not found in server inventory");
  }
  // Only the already-active condition can stop here, since it normally wants the dependency on the
  // server now. The exceptions are listed in the method below.
  if (alreadyActive && !shouldCheckRegistryForAlreadyActive(dependent, requirement)) {
    logger::Debug(
        "EvaluateDependencyAlreadyActiveCondition: Component type doesn't allow registry/SWPKG fallback");
    return {false, true};
  }
  return {false, false};
}

bool RequirementEvaluator::shouldCheckRegistryForAlreadyActive(
    const Installable& dependent, const payload::Requirement& requirement) const {
  // Each test is sufficient on its own; a component that passes none of them must find its
  // dependency in the inventory.
  if (isDownstreamClass(dependent.DeviceGuid)) return true;
  if (IsDriverRequirement(requirement)) return true;
  const auto& keys = dependent.ManifestEntry->SWKeys;
  // Here the first key alone is examined and must be exactly "BCM" apart from case, for any
  // component type. The last line accepts the wider set of Broadcom markers, but only for types C
  // and CD.
  if (!keys.empty() && text::equalFold(keys.front().Name, "BCM")) return true;
  if (rules::IsDriveFWPkgComponent(dependent.Filename, dependent.SWKeysExpectedPaths)) return true;
  const std::string type = text::toUpper(dependent.ComponentType);
  return (type == "C" || type == "CD") && hasBroadcomSWKey(dependent);
}

bool RequirementEvaluator::EvaluateDependencyAlreadyActiveCondition(
    Installable& dependent, DependencyOrchestrator& orchestrator, DependencyGraphBuilder& graph,
    const payload::Requirement& requirement) const {
  const auto [found, stop] =
      commonDependencyEvaluation(dependent, orchestrator, kAlreadyActive, requirement);
  if (found) return true;
  if (stop) {
    logger::Error(
        "EvaluateDependencyAlreadyActiveCondition: Dependency not found and registry check not allowed for this "
        "component type");
    return false;
  }
  if (checkRegistryAndSWPkg(dependent, orchestrator, graph, kAlreadyActive, requirement).first)
    return true;
  logger::Error(
      "EvaluateDependencyAlreadyActiveCondition: Dependency not found anywhere, marking as failed");
  // A missing software dependency is recorded as a driver dependency for any component type, so
  // that the orchestrator's Broadcom removal can see it after the failure.
  if (text::equalFold(requirement.DeviceGUID, constants::kSoftwareDeviceClass)) {
    dependent.HasDriverDependency = true;
    logger::Debug(
        "EvaluateDependencyAlreadyActiveCondition: Marked component as having driver dependency",
        "component", dependent.ComponentName);
  }
  return false;
}

bool RequirementEvaluator::EvaluateDependencyInstalledBeforeCondition(
    Installable& dependent, DependencyOrchestrator& orchestrator, DependencyGraphBuilder& graph,
    const payload::Requirement& requirement) const {
  // The second value can be left unread, because it is set only for the already-active condition.
  if (commonDependencyEvaluation(dependent, orchestrator, kInstalledBefore, requirement).first)
    return true;
  if (checkRegistryAndSWPkg(dependent, orchestrator, graph, kInstalledBefore, requirement).first)
    return true;
  logger::Error("EvaluateDependencyInstalledBeforeCondition: Dependency not found anywhere");
  return false;
}

std::pair<bool, std::string> RequirementEvaluator::checkRegistryAndSWPkg(
    Installable& dependent, DependencyOrchestrator& orchestrator, DependencyGraphBuilder& graph,
    std::string_view condition, const payload::Requirement& requirement) const {
  const EvaluationContext& context = *orchestrator.Context;
  const RegistryEvaluator evaluator;
  const RegistryResult found = evaluator.EvaluateDependencyAgainstRegistry(
      context.Registry, context.RomFamily(), dependent, requirement);
  if (found.satisfied) {
    logger::Debug("Dependency found in registry", "conditionType", condition, "componentName",
                  found.filename);
    // A fitting component may still be refused because it needs a reboot first. The search then
    // ends without trying the packages, and the dependent already carries the reason.
    if (!handleRegistryDependencyLogic(dependent, found.installable.get(), context)) {
      logger::Warn("Dependency found but conditions not satisfied", "conditionType", condition,
                   "componentName", found.filename);
      return {false, ""};
    }
    // If either file name is empty, no edge can be drawn, but the dependency still counts as met.
    if (!dependent.Filename.empty() && !found.filename.empty()) {
      common::Status added = graph.AddDependencyEdge(dependent.Filename, found.filename, 0);
      if (!added) {
        logger::Error("Failed to add dependency edge", "conditionType", condition, "error",
                      added.error());
        return {false, ""};
      }
      // The name is listed only after the graph has accepted the edge, so a refused edge leaves no
      // trace in DependsOn. A name already there in another case is not added twice.
      if (!text::listContainsFold(dependent.DependsOn, found.filename))
        dependent.DependsOn.push_back(found.filename);
      logger::Debug("Added dependency edge", "conditionType", condition, "from", dependent.Filename,
                    "to", found.filename, "priority", 0);
    }
    return {true, found.filename};
  }
  const Match package = evaluator.EvaluateDependencyAgainstSWPkgs(
      context.Packages(), context.RomFamily(), context.EffectiveOS(), dependent, requirement);
  // A package the solve has not selected tells where the dependency is, but never meets it.
  if (package.satisfied)
    logger::Debug("Dependency found in SWPkgs", "conditionType", condition, "componentName",
                  package.name);
  // The first value is false whether or not a package was found; only the name tells the
  // difference.
  return {false, package.name};
}

bool RequirementEvaluator::handleRegistryDependencyLogic(Installable& dependent,
                                                         const Installable* dependency,
                                                         const EvaluationContext& context) const {
  if (dependency == nullptr) return false;
  const std::string dependencyClass = text::toUpper(dependency->DeviceGuid);
  // The class is searched for inside the text, so a GUID written in braces or in lower case is
  // recognised as well.
  const bool exempt = dependencyClass.find(kRebootExemptClass) != std::string::npos;
  const bool denied = rules::IsComponentInMap(dependency->ComponentName, context.DeniedNames());
  // A dependency that needs a reboot or is on the denied list is refused, unless its class is
  // exempt. An exempt one is accepted even when both hold.
  if ((!dependency->RebootRequired && !denied) || exempt) {
    if (dependencyClass.find(constants::kSoftwareDeviceClass) != std::string::npos) {
      dependent.HasDriverDependency = true;
      logger::Debug("handleRegistryDependencyLogic: Marked component as having driver dependency",
                    "component", dependent.ComponentName, "dependency", dependency->ComponentName);
    }
    return true;
  }
  // The reason set here survives the orchestrator's later failure marking, which does not replace
  // it with the general one.
  dependent.IsInstallable = false;
  dependent.IsInstallableReason = "DependencyNeedsReboot";
  const payload::ZoltraOptions& options = context.Options();
  const payload::Keld& keld = context.Inv().Keld;
  // This value only selects the log message below; the marks above and the returned false are the
  // same in both branches.
  const bool activatesAtOnce = options.InstallationOptions.ActivateInstalledImmediately ||
                               (text::equalFold(keld.ServiceState, "Running") &&
                                text::equalFold(keld.Mode, "AutoDeployReboot"));
  if (!context.IsOffline() && dependent.ComponentType == "D" && activatesAtOnce) {
    logger::Info(
        "handleRegistryDependencyLogic: Type D component depends on reboot-required component, marking not installable",
        "component", dependent.ComponentName, "dependency", dependency->ComponentName);
  } else {
    logger::Info(
        "handleRegistryDependencyLogic: Component depends on reboot-required component, marking not installable",
        "component", dependent.ComponentName, "dependency", dependency->ComponentName);
  }
  return false;
}

}  // namespace solver::dependency
