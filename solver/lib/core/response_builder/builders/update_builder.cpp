#include "lib/core/response_builder/builders/update_builder.hpp"

#include <limits>
#include <type_traits>
#include <unordered_map>

#include "lib/rules/common_rules.hpp"
#include "lib/common/flat_map.hpp"
#include "lib/common/made_in_place.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/response_builder/sequence/sequence_items.hpp"
#include "lib/versionid/rpm_version_id.hpp"
#include "lib/logger/logger.hpp"

namespace solver::builders {

using commonrules::EqualFold;
using commonrules::ToLower;

namespace {

constexpr std::string_view kBmc = "Bmc";
constexpr std::string_view kRuntimeAgent = "RuntimeAgent";

// The agent's service version against a fixed version, RPM style; the service version is the
// installed side.
int compareServiceVersion(std::string_view serviceVersion, std::string_view constant) {
  auto info = std::make_shared<versionid::PackageInfo>();
  info->DeviceGUID = std::string(constants::kSoftwareDeviceClass);
  info->InstalledVersion = std::string(serviceVersion);
  info->AvailableVersion = std::string(constant);
  return versionid::RpmVersionId(info).CompareVersionID();
}

struct TaskRow {
  std::string_view command;
  std::string_view name;
  bool numbered;
  std::vector<std::string> updatableBy;
  int64_t waitSeconds;
  std::string_view description;
  bool rebootRequired;
};

const std::unordered_map<std::string, TaskRow>& taskTable() {
  static const std::unordered_map<std::string, TaskRow> table = {
      {"Task_Wait", {"Wait", "Wait Task", false, {}, 180, "Wait Task", false}},
      {"Task_Reset",
       {"ResetServer", "Server Reset Task", true, {"Bmc"}, 0, "Server Reset Task", true}},
      {"Task_PowerOff",
       {"HostPoweroff",
        "Server Host to Power Off Task",
        false,
        {"Bmc"},
        0,
        "Server Host to Power Off Task",
        false}},
      {"Task_BootToUefi",
       {"BootToUefi",
        "Server Boot To Uefi Task",
        true,
        {"Bmc"},
        0,
        "Server Boot To Uefi Task",
        false}},
      {"Task_PendingReset",
       {"PendingReset",
        "Server Pending Reset Task",
        false,
        {"Bmc"},
        0,
        "Pending Reset Task",
        false}},
  };
  return table;
}

bool isUsableTypeD(const sequence_reordering::Component& c) {
  return c && c->IsSelected && !c->HasFailedDependency;
}

}  // namespace

UpdateBuilder::UpdateBuilder(const config::EngineConfig* engine,
                             std::shared_ptr<payload::CommonPayloadInterface> payload,
                             const factory::InstallSetCore* core,
                             std::shared_ptr<SeqBuildStrategy> strategy,
                             std::optional<SequenceMap> sequences, common::Arena* answerArena)
    : engine_(engine), payload_(std::move(payload)), installsetCore_(core),
      seqBuildStrategy_(std::move(strategy)), sequences_(std::move(sequences)),
      answerArena_(answerArena) {
  if (core != nullptr && core->ApplicableSet && core->ApplicableSet->EngineOptions) {
    taskNumbers_ = core->ApplicableSet->EngineOptions->TaskNumbers;
  }
  if (!taskNumbers_) taskNumbers_ = std::make_shared<engine::TaskNumberSource>(0);
}

std::string UpdateBuilder::updateMode() const {
  if (installsetCore_ == nullptr || !installsetCore_->ApplicableSet ||
      !installsetCore_->ApplicableSet->EngineOptions) {
    return {};
  }
  return installsetCore_->ApplicableSet->EngineOptions->UpdateMode;
}

const sequence_reordering::ComponentList* UpdateBuilder::listFor(const std::string& type) const {
  if (!sequences_) return nullptr;
  auto found = sequences_->find(type);
  return found == sequences_->end() ? nullptr : &found->second;
}

std::optional<std::pair<SequenceItem, SequenceDetail>>
UpdateBuilder::CreateTaskSequence(const std::string& key) {
  auto found = taskTable().find(std::string(commonrules::TrimSpace(key)));
  if (found == taskTable().end()) return std::nullopt;
  const TaskRow& row = found->second;
  std::string name(row.name);
  // Numbered tasks keep names apart within the request and from other requests' queued tasks.
  if (row.numbered) name += " " + std::to_string(taskNumbers_->Next());
  SequenceItem step;
  step.Command = std::string(row.command);
  step.Name = name;
  step.UpdatableBy = row.updatableBy;
  step.WaitTimeSeconds = row.waitSeconds;
  SequenceDetail detail = response_builder::EmptyDetailIn(answerArena_);
  detail.ComponentName = name;
  detail.DeviceDescription = std::string(row.description);
  detail.RebootRequired = row.rebootRequired;
  detail.IsSelected = true;
  detail.IsInstallable = true;
  detail.DeviceClass = "Task";
  return std::make_pair(std::move(step), std::move(detail));
}

SequenceItem UpdateBuilder::AddWaitTask(const payload::Keld&, bool byController, int64_t seconds) {
  SequenceItem step = CreateTaskSequence("Task_Wait")->first;
  step.UpdatableBy = {std::string(byController ? kBmc : kRuntimeAgent)};
  step.WaitTimeSeconds = seconds;
  return step;
}

std::pair<SequenceItem, SequenceDetail>
UpdateBuilder::AddResetTaskWithDetail(const payload::Keld& keld, bool controllerOnly,
                                      bool agentForced) {
  auto task = *CreateTaskSequence("Task_Reset");
  std::string_view agent = kBmc;
  if (agentForced) {
    agent = kRuntimeAgent;
  } else if (controllerOnly) {
    agent = kBmc;
  } else if (keld.EnableMorvaQueuedUpdates.has_value() && !*keld.EnableMorvaQueuedUpdates) {
    agent = kBmc;
  } else if (compareServiceVersion(keld.ServiceVersion, "2.7.0.0") >= 0) {
    agent = kRuntimeAgent;
  }
  task.first.UpdatableBy = {std::string(agent)};
  return task;
}

SequenceItem UpdateBuilder::AddResetTask(const payload::Keld& keld, bool controllerOnly,
                                         bool agentForced) {
  return AddResetTaskWithDetail(keld, controllerOnly, agentForced).first;
}

std::optional<SequenceItem> UpdateBuilder::AddPendingResetTask() {
  if (payload_ && commonrules::ContainsCaseInsensitive(
                      payload_->GetZoltraOptions().ExcludeComponents.ComponentTypes, "BMC")) {
    return std::nullopt;
  }
  return CreateTaskSequence("Task_PendingReset")->first;
}

SequenceItem UpdateBuilder::AddPowerOffTask(const payload::Keld& keld, bool controllerOnly) {
  SequenceItem step = CreateTaskSequence("Task_PowerOff")->first;
  if (!controllerOnly && compareServiceVersion(keld.ServiceVersion, "5.2.0.0") > 0) {
    step.UpdatableBy = {std::string(kRuntimeAgent)};
  }
  return step;
}

std::optional<SequenceItem> UpdateBuilder::AddBootToUefiTask() {
  if (!IsBootToUefiTaskRequired()) return std::nullopt;
  return CreateTaskSequence("Task_BootToUefi")->first;
}

payload::Keld UpdateBuilder::GetKeldinfo() const {
  if (!payload_) return {};
  return payload_->GetInventory().Keld;
}

bool UpdateBuilder::IsKeldTask() const {
  if (!payload_) return false;
  const payload::Keld& keld = payload_->GetInventory().Keld;
  const bool autoMode =
      EqualFold(keld.Mode, "AutoDeployReboot") || EqualFold(keld.Mode, "AutoDeploy");
  const bool stale = installsetCore_ != nullptr && installsetCore_->ApplicableSet &&
                     installsetCore_->ApplicableSet->EngineOptions &&
                     installsetCore_->ApplicableSet->EngineOptions->IsKeldStaleDataExists;
  return autoMode && EqualFold(keld.ServiceState, "Running") &&
         !EqualFold(updateMode(), "Offline") && !stale;
}

bool UpdateBuilder::IsBootToUefiTaskRequired() const {
  if (!payload_) return false;
  const payload::ZoltraOptions& options = payload_->GetZoltraOptions();
  const auto& powerState = options.AdditionalOptions.ServerPowerStatePostUpdate;
  return payload_->GetInventory().Capabilities.BrantisBootToUefiShellSupport &&
         !EqualFold(payload_->GetRequestorType(), "wendro") && powerState.has_value() &&
         EqualFold(*powerState, "Off") &&
         ToLower(options.InstallationOptions.UpdateType).find("offline") == std::string::npos;
}

bool UpdateBuilder::IsHostPowerOffTaskRequired() const {
  return IsBootToUefiTaskRequired() && payload_->GetInventory().Capabilities.HostPoweroffSupport;
}

bool UpdateBuilder::shouldWinnowPLDMComponent() const {
  if (!payload_) return false;
  const payload::ZoltraOptions& options = payload_->GetZoltraOptions();
  const bool pendingOrWendro = options.InstallationOptions.PendingResetRequired.value_or(false) ||
                               EqualFold(payload_->GetRequestorType(), "wendro");
  const bool noPostComps = !options.AdditionalOptions.IncludePostInstallsetComps.value_or(false);
  const auto& method = options.InstallationOptions.BundleUpdateMethod;
  const bool notStage = !method.has_value() || !EqualFold(*method, "Stage");
  return pendingOrWendro && noPostComps && notStage;
}

bool UpdateBuilder::shouldIncludeComponent(const payload::Installable& installable,
                                           const std::string& type, bool postInstallSet) const {
  if (installable.IsBlocked) return false;
  if (type != "B+") return installable.IsSelected;
  if (!postInstallSet) return installable.IsNormal && installable.IsSelected;
  if (installable.IsNormal || !installable.IsSelected) return false;
  if (shouldWinnowPLDMComponent()) {
    logger::Info(
        "PLDM component winnowed out because IncludePostInstallsetComps is not passed or false",
        "component", installable.ComponentName);
    return false;
  }
  return true;
}

TypeComponents UpdateBuilder::GetComponentsByType(const std::string& type, bool postInstallSet) {
  TypeComponents out;
  const auto* list = listFor(type);
  if (list == nullptr) {
    logger::Warn("No pre-ordered sequence found for component type", "componentType", type);
    return out;
  }
  const sequence::AdvisoryLookup* lookup =
      installsetCore_ != nullptr ? &installsetCore_->CAManifestLookup : nullptr;
  // A type's details do not depend on the step rules, so a type asked for again shares them.
  const auto known = detailsByType_.find(type);
  std::vector<SequenceDetail> details;
  if (known == detailsByType_.end()) {
    if (installsetCore_ != nullptr && !notSelected_)
      notSelected_.emplace(installsetCore_, lookup, answerArena_);
    details.reserve(list->size() + (notSelected_ ? notSelected_->Size() : 0));
  }
  for (const auto& installable : *list) {
    if (!installable) continue;
    if (known == detailsByType_.end() && installable->UpdateRequired != "NotInstalled") {
      details.emplace_back(MadeInPlace{[&] {
        return sequence::PopulateSequenceDetailFromInstallable(*installable, lookup, answerArena_);
      }});
    }
    if (shouldIncludeComponent(*installable, type, postInstallSet)) {
      out.Steps.emplace_back(
          MadeInPlace{[&] { return sequence::PopulateSequenceItemFromInstallable(*installable); }});
    }
  }
  if (known != detailsByType_.end()) {
    out.Details = known->second;
    return out;
  }
  if (notSelected_) details = notSelected_->AppendTo(std::move(details));
  out.Details = std::move(details);
  detailsByType_.emplace(type, out.Details);
  return out;
}

TypeComponents UpdateBuilder::GetAllCompsByType(const std::string& type) {
  return GetComponentsByType(type, false);
}

bool UpdateBuilder::CompTypeNeedsReset(const std::string& type) {
  if (type.size() != 1) return true;
  if (type == "A") return false;
  if (type != "D") return true;
  const TypeComponents typeD = GetAllCompsByType("D");
  std::unordered_map<std::string_view, const SequenceDetail*> byFile;
  for (const auto& detail : typeD.Details) byFile[detail.Filename] = &detail;
  bool rebootDetail = false;
  for (const auto& step : typeD.Steps) {
    auto found = byFile.find(step.Filename);
    if (found != byFile.end() && found->second->RebootRequired) rebootDetail = true;
  }
  if (const auto* list = listFor("D")) {
    for (const auto& c : *list) {
      if (isUsableTypeD(c) && c->HasReorderedDependency) return true;
    }
  }
  if (rebootDetail) return true;
  if (!typeD.Steps.empty() && installsetCore_ != nullptr && installsetCore_->ApplicableSet &&
      installsetCore_->ApplicableSet->EngineOptions) {
    return EqualFold(updateMode(), "Offline");
  }
  return false;
}

common::Result<StepsAndDetails> UpdateBuilder::BuildUpdateSequences() {
  if (!seqBuildStrategy_) return common::Error(std::string(kMissingStrategyError));
  const bool activateImmediately =
      payload_ && payload_->GetZoltraOptions().InstallationOptions.ActivateInstalledImmediately;
  const size_t typeDComps = GetAllCompsByType("D").Steps.size();
  const std::string mode = updateMode();
  bool hasFirmwareTypeDComponents = false;
  if (const auto* list = listFor("D")) {
    for (const auto& c : *list) {
      if (isUsableTypeD(c) && !c->IsSoftware) hasFirmwareTypeDComponents = true;
    }
  }
  const bool typeDOffline = hasFirmwareTypeDComponents && EqualFold(mode, "Offline");
  logger::Info("Building update sequence", "isTypeDOffline", typeDOffline, "activateImmediately",
               activateImmediately, "typeDComps", typeDComps, "UpdateMode", mode,
               "installsetCoreNil", installsetCore_ == nullptr);

  StepsAndDetails out;
  const bool wendro = payload_ && EqualFold(payload_->GetRequestorType(), "wendro");
  if (typeDOffline && !wendro) {
    SequenceItem wait = AddWaitTask(GetKeldinfo(), false, 1);
    wait.Name = "Wait Task ";  // the blank keeps it apart from the strategy's own waits
    logger::Debug("Created wait task for type D offline scenario", "waitTask", wait.Name);
    out.Steps.push_back(std::move(wait));
  }

  static const std::vector<std::string> kNoTypes;
  const auto& preTypes = engine_ != nullptr ? engine_->Update.PreInstallsetSequence : kNoTypes;
  const auto& postTypes = engine_ != nullptr ? engine_->Update.PostInstallsetSequence : kNoTypes;

  auto pre = seqBuildStrategy_->BuildSequenceFromConfig(*this, preTypes, true, false);
  SeqBuildStrategy::ConfigBuild preBuild =
      pre.ok() ? std::move(pre).value() : SeqBuildStrategy::ConfigBuild{};
  out.Steps.insert(out.Steps.end(), std::make_move_iterator(preBuild.Steps.begin()),
                   std::make_move_iterator(preBuild.Steps.end()));
  logger::Debug("Initial sequence items after pre-installset processing", "sequenceItems",
                out.Steps.size());

  // The post half goes first so the strategy knows which resets it placed before the mid tasks.
  auto post =
      seqBuildStrategy_->BuildSequenceFromConfig(*this, postTypes, false, preBuild.NeedsReset);
  SeqBuildStrategy::ConfigBuild postBuild =
      post.ok() ? std::move(post).value() : SeqBuildStrategy::ConfigBuild{};

  if (!preBuild.Steps.empty()) {
    std::vector<SequenceItem> mid =
        seqBuildStrategy_->GetMidSequenceTasks(*this, activateImmediately, typeDOffline);
    logger::Debug("Mid-sequence tasks", "midSequenceTasks", mid.size());
    out.Steps.insert(out.Steps.end(), std::make_move_iterator(mid.begin()),
                     std::make_move_iterator(mid.end()));
  }
  out.Steps.insert(out.Steps.end(), std::make_move_iterator(postBuild.Steps.begin()),
                   std::make_move_iterator(postBuild.Steps.end()));
  // A file's first detail counts, the pre half's before the post half's. Taken once both halves
  // are built, when the types' lists are no longer shared with the builder, so the lists are moved
  // from. A list held at several places (a type both halves build) gives its details at the first:
  // by any later place each of its files is taken already, so the later places let go of it first.
  detailsByType_.clear();
  std::vector<DetailList*> places;
  for (auto* groups : {&preBuild.Details, &postBuild.Details}) {
    for (DetailList& group : *groups) places.push_back(&group);
  }
  for (size_t at = 0; at < places.size(); ++at) {
    for (size_t later = at + 1; later < places.size(); ++later) {
      if (&places[later]->get() == &places[at]->get()) places[later]->clear();
    }
  }
  size_t detailCount = 0;
  for (const DetailList* group : places) detailCount += group->size();
  out.Details.reserve(detailCount);
  // The file names taken, viewing the kept details' own names: the list is sized for every detail,
  // so what it holds never moves.
  FlatMap<std::string_view, bool> taken;
  taken.reserve(detailCount);
  const auto keepFirst = [this, &taken, &out](std::vector<DetailList>& groups) {
    const auto keep = [&taken, &out](const SequenceDetail& detail, const auto& take) {
      if (taken.find(detail.Filename) != nullptr) return;
      out.Details.push_back(take());
      taken.try_emplace(out.Details.back().Filename, true);
    };
    for (DetailList& group : groups) {
      if (!group.unique()) {
        for (const SequenceDetail& detail : group)
          keep(detail, [&] { return response_builder::CopyDetailIn(answerArena_, detail); });
        continue;
      }
      for (SequenceDetail& detail : group.mutate())
        keep(detail, [&]() -> SequenceDetail&& { return std::move(detail); });
    }
  };
  keepFirst(preBuild.Details);
  keepFirst(postBuild.Details);
  sequence::removeDuplicateNames(out.Steps);
  logger::Debug("Final sequence items after post-installset processing", "sequenceItems",
                out.Steps.size());
  return out;
}

std::vector<std::string> UpdateBuilder::CombineSequences(const std::vector<std::string>& first,
                                                         const std::vector<std::string>& second) {
  std::vector<std::string> out = first;
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

std::vector<std::string> combineUniqueComponentTypes(const config::EngineConfig& engine) {
  std::vector<std::string> out;
  for (const auto* list :
       {&engine.Update.PreInstallsetSequence, &engine.Update.PostInstallsetSequence}) {
    for (const auto& raw : *list) {
      std::string type(commonrules::TrimSpace(raw));
      if (type.rfind("Task_", 0) == 0) continue;
      if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(std::move(type));
    }
  }
  return out;
}

common::Result<StepsAndDetails>
BuildUpdateSequenceAndDetails(const std::shared_ptr<registry::RegistryInterface>& registry,
                              const config::EngineConfig* engine,
                              const std::shared_ptr<payload::CommonPayloadInterface>& payload,
                              const factory::InstallSetCore* core,
                              std::shared_ptr<SeqBuildStrategy> strategy,
                              common::Arena* answerArena, const ComponentSequencer& sequencer) {
  if (engine == nullptr) return StepsAndDetails{};
  std::optional<SequenceMap> sequences;
  if (registry && payload && core != nullptr) {
    const std::vector<std::string> types = combineUniqueComponentTypes(*engine);
    auto built = sequencer
                     ? sequencer(registry, *core, payload, engine, types)
                     : sequencer::BuildComponentSequences(registry, *core, payload, engine, types);
    if (built.ok()) {
      logger::Debug("Sequencer completed", "types_count", built->size());
      sequences = std::move(built).value();
    } else {
      logger::Warn("Component sequencer failed; falling back to the registry", "error",
                   built.error().text());
      SequenceMap fallback = unreorderedSequences(registry, *core, types);
      if (fallback.empty()) {
        return common::Error::wrap(
            "component sequencer failed and the registry offers no usable list",
            std::move(built).error());
      }
      sequences = std::move(fallback);
    }
  } else {
    logger::Debug("Sequencer skipped: missing required inputs");
  }
  UpdateBuilder builder(engine, payload, core, std::move(strategy), std::move(sequences),
                        answerArena);
  return builder.BuildUpdateSequences();
}

SequenceMap unreorderedSequences(const std::shared_ptr<registry::RegistryInterface>& registry,
                                 const factory::InstallSetCore& core,
                                 const std::vector<std::string>& componentTypes) {
  SequenceMap out;
  bool any = false;
  for (const std::string& type : componentTypes) {
    sequence_reordering::ComponentList list;
    if (type == "B+") {
      list.assign(core.BPlusInstallablesSequence.begin(), core.BPlusInstallablesSequence.end());
    } else if (type == "D") {
      list.assign(core.TypeDInstallablesSequence.begin(), core.TypeDInstallablesSequence.end());
    } else {
      list = sequencer::getComponentsFromRegistry(registry.get(), type);
    }
    any = any || !list.empty();
    out[type] = std::move(list);
  }
  if (!any && registry && registry->GetTotalComponentCount() > 0) {
    // Components were filed but none could be listed: nothing here is usable.
    bool usable = false;
    registry->VisitInstallables([&usable](const registry::InstallableRef& installable) {
      usable = installable && installable->IsSelected && !installable->HasFailedDependency;
      return !usable;
    });
    if (usable) return {};
  }
  return out;
}

}  // namespace solver::builders
