#include "lib/engine/engine_response.hpp"

#include "lib/rules/common_rules.hpp"
#include "lib/logger/logger.hpp"

namespace solver::engine {

using commonrules::EqualFold;
using response_builder::TypeComponents;

namespace {

void place(std::vector<SequenceItem>& out, std::optional<SequenceItem> task) {
  if (task) out.push_back(std::move(*task));
}

void append(std::vector<SequenceItem>& out, std::vector<SequenceItem>&& items) {
  out.insert(out.end(), std::make_move_iterator(items.begin()),
             std::make_move_iterator(items.end()));
}

}  // namespace

ZoltraBaseEngineResponse::ZoltraBaseEngineResponse(std::shared_ptr<ZOLTRAEngineOptions> options,
                                                   RequestRef payload,
                                                   response_builder::BuilderParts parts)
    : engineOptions_(std::move(options)), payload_(std::move(payload)), parts_(std::move(parts)) {}

const config::EngineConfig* ZoltraBaseEngineResponse::EngineConfig() const {
  return engineOptions_ ? engineOptions_->GetConfig() : nullptr;
}

bool ZoltraBaseEngineResponse::offline() const {
  return engineOptions_ && EqualFold(engineOptions_->UpdateMode, "Offline");
}

common::Result<Response>
ZoltraBaseEngineResponse::GenerateResponse(const CoreRef& normal, const CoreRef& prereq,
                                           const std::string& installSetType) {
  auto builder = response_builder::NewResponseBuilder(normal, prereq, engineOptions_,
                                                      installSetType, shared_from_this(), parts_);
  return builder->GenerateResponse();
}

void ZoltraBaseEngineResponse::derivePendingResetRequested() {
  if (!payload_) return;
  const payload::InstallationOptions& options = payload_->GetZoltraOptions().InstallationOptions;
  if (options.ActivateInstalledImmediately) return;
  if (options.PendingResetRequired.value_or(false)) isPendingResetRequested_ = true;
}

Actions ZoltraBaseEngineResponse::GetPreAndPostActionForCompType(UpdateBuilderInterface& builder,
                                                                 const std::string& type,
                                                                 bool preSequenceReset) {
  const payload::Keld keld = builder.GetKeldinfo();
  const bool notKeldTask = !builder.IsKeldTask();
  const bool bootToUefi = builder.IsBootToUefiTaskRequired();
  if (type == "C")
    return CreateTypeCAction(builder, keld, notKeldTask, bootToUefi, preSequenceReset);
  if (type == "B+") return CreateTypeBplusAction(builder, keld);
  if (type == "B-")
    return CreateTypeBminusAction(builder, keld, notKeldTask, bootToUefi, offline());
  return {};
}

common::Result<ZoltraBaseEngineResponse::ConfigBuild>
ZoltraBaseEngineResponse::BuildSequenceFromConfig(UpdateBuilderInterface& builder,
                                                  const std::vector<std::string>& types,
                                                  bool preInstallSet, bool preSequenceReset) {
  ConfigBuild out;
  if (types.empty()) return out;
  for (const std::string& type : types) {
    TypeComponents components;
    if (preInstallSet) {
      components = builder.GetComponentsByType(type, false);
    } else if (type == "B+") {
      components = builder.GetComponentsByType("B+", true);
    } else {
      components = builder.GetAllCompsByType(type);
    }
    const std::string key = (!preInstallSet && type == "B+") ? "PB+" : type;
    lenItems_[key] = static_cast<int64_t>(components.Steps.size());
    if (!out.NeedsReset && !components.Steps.empty())
      out.NeedsReset = builder.CompTypeNeedsReset(type);
    if (preInstallSet) {
      append(out.Steps, std::move(components.Steps));
    } else if (!components.Steps.empty()) {
      Actions actions = GetPreAndPostActionForCompType(builder, type, preSequenceReset);
      append(out.Steps, std::move(actions.before));
      append(out.Steps, std::move(components.Steps));
      append(out.Steps, std::move(actions.after));
    }
    out.Details.push_back(std::move(components.Details));
  }
  if (preInstallSet && out.NeedsReset) isPreSeqRebootNeeded_ = true;
  return out;
}

std::vector<SequenceItem>
ZoltraBaseEngineResponse::GetMidSequenceTasks(UpdateBuilderInterface& builder,
                                              bool activateImmediately, bool typeDOffline) {
  std::vector<SequenceItem> out;
  if (!isPreSeqRebootNeeded_ && !isPendingResetRequested_) return out;
  if (isCResetPlaced_ || isBminusResetPlaced_) return out;
  const payload::Keld keld = builder.GetKeldinfo();
  const bool notKeldTask = !builder.IsKeldTask();
  if (activateImmediately || typeDOffline) {
    if (builder.IsBootToUefiTaskRequired()) place(out, builder.AddBootToUefiTask());
    out.push_back(builder.AddResetTask(keld, notKeldTask, typeDOffline));
  } else if (isPendingResetRequested_) {
    place(out, builder.AddPendingResetTask());
  } else {
    if (builder.IsBootToUefiTaskRequired()) place(out, builder.AddBootToUefiTask());
    out.push_back(builder.AddResetTask(keld, notKeldTask, false));
  }
  return out;
}

Actions ZoltraBaseEngineResponse::CreateTypeCAction(UpdateBuilderInterface& builder,
                                                    const payload::Keld& keld, bool notKeldTask,
                                                    bool bootToUefi, bool /*preSequenceReset*/) {
  Actions out;
  if (isBminusResetPlaced_) return out;
  isBminusResetPlaced_ = false;
  isCResetPlaced_ = false;
  const TypeComponents bMinus = builder.GetComponentsByType("B-", false);
  if (!bMinus.Steps.empty()) {
    out.before.push_back(builder.AddPowerOffTask(keld, notKeldTask));
    out.before.push_back(bMinus.Steps.back());
    isBminusResetPlaced_ = true;
  }
  if (bootToUefi) place(out.before, builder.AddBootToUefiTask());
  if (isPendingResetRequested_) {
    place(out.before, builder.AddPendingResetTask());
  } else {
    auto d = lenItems_.find("D");
    const bool forceAgent = offline() && d != lenItems_.end() && d->second > 0;
    out.before.push_back(builder.AddResetTask(keld, notKeldTask, forceAgent));
  }
  isCResetPlaced_ = true;
  return out;
}

Actions ZoltraBaseEngineResponse::CreateTypeBminusAction(UpdateBuilderInterface& builder,
                                                         const payload::Keld& keld,
                                                         bool notKeldTask, bool bootToUefi,
                                                         bool /*offline*/) {
  Actions out;
  if (isBminusResetPlaced_) return out;
  out.before.push_back(builder.AddPowerOffTask(keld, notKeldTask));
  if (bootToUefi) place(out.after, builder.AddBootToUefiTask());
  if (isPendingResetRequested_) {
    place(out.after, builder.AddPendingResetTask());
  } else {
    out.after.push_back(builder.AddResetTask(keld, true, false));
  }
  isBminusResetPlaced_ = true;
  return out;
}

Actions ZoltraBaseEngineResponse::CreateTypeBplusAction(UpdateBuilderInterface& builder,
                                                        const payload::Keld& keld) {
  Actions out;
  auto c = lenItems_.find("C");
  const int64_t wait = (c != lenItems_.end() && c->second > 0) ? 180 : 300;
  out.before.push_back(builder.AddWaitTask(keld, true, wait));
  const TypeComponents bPlus = builder.GetComponentsByType("B+", true);
  bool rebootNeeded = false;
  for (const auto& detail : bPlus.Details) {
    if (detail.RebootRequired && detail.IsSelected) {
      rebootNeeded = true;
      break;
    }
  }
  if (!rebootNeeded) return out;
  if (isPendingResetRequested_) {
    place(out.after, builder.AddPendingResetTask());
    return out;
  }
  const bool notKeldTask = !builder.IsKeldTask();
  SequenceItem reset = builder.AddResetTask(keld, notKeldTask, false);
  if (!reset.UpdatableBy.empty() && builder.IsHostPowerOffTaskRequired()) {
    out.after.push_back(builder.AddPowerOffTask(keld, notKeldTask));
    place(out.after, builder.AddBootToUefiTask());
  }
  out.after.push_back(std::move(reset));
  return out;
}

// ---- per-type rules ----

common::Result<ZoltraBaseEngineResponse::ConfigBuild>
ZoltraBrantis4VCEngineResponse::BuildSequenceFromConfig(UpdateBuilderInterface& builder,
                                                        const std::vector<std::string>& types,
                                                        bool preInstallSet, bool preSequenceReset) {
  if (types.empty()) return ConfigBuild{};
  TypeComponents bMinus = builder.GetComponentsByType("B-", false);
  if (bMinus.Steps.empty()) {
    return ZoltraBaseEngineResponse::BuildSequenceFromConfig(builder, types, preInstallSet,
                                                             preSequenceReset);
  }
  // With B- work the update is the B- components alone, after the install set.
  if (preInstallSet) return ConfigBuild{};
  ConfigBuild out;
  Actions actions = GetPreAndPostActionForCompType(builder, "B-", false);
  append(out.Steps, std::move(actions.before));
  append(out.Steps, std::move(bMinus.Steps));
  append(out.Steps, std::move(actions.after));
  out.Details.push_back(std::move(bMinus.Details));
  isBminusResetPlaced_ = true;
  out.NeedsReset = true;
  return out;
}

Actions ZoltraBrantis4VCEngineResponse::CreateTypeBminusAction(UpdateBuilderInterface& builder,
                                                               const payload::Keld& keld,
                                                               bool notKeldTask,
                                                               bool /*bootToUefi*/,
                                                               bool /*offline*/) {
  Actions out;
  place(out.before, builder.AddBootToUefiTask());
  place(out.before, builder.AddPendingResetTask());
  out.before.push_back(builder.AddPowerOffTask(keld, notKeldTask));
  out.before.push_back(builder.AddWaitTask(keld, notKeldTask, 120));
  out.after.push_back(builder.AddResetTask(keld, true, false));
  return out;
}

std::vector<SequenceItem> ZoltraWendroEngineResponse::GetMidSequenceTasks(UpdateBuilderInterface&,
                                                                          bool, bool) {
  return {};
}

Actions ZoltraWendroEngineResponse::CreateTypeCAction(UpdateBuilderInterface&, const payload::Keld&,
                                                      bool, bool, bool) {
  return {};
}

Actions ZoltraWendroEngineResponse::CreateTypeBminusAction(UpdateBuilderInterface& builder,
                                                           const payload::Keld& keld,
                                                           bool notKeldTask, bool /*bootToUefi*/,
                                                           bool offline) {
  Actions out;
  out.after.push_back(builder.AddPowerOffTask(keld, notKeldTask));
  if (!offline) out.after.push_back(builder.AddWaitTask(keld, notKeldTask, 300));
  out.after.push_back(builder.AddResetTask(keld, true, false));
  return out;
}

Actions ZoltraWendroEngineResponse::CreateTypeBplusAction(UpdateBuilderInterface&,
                                                          const payload::Keld&) {
  return {};
}

std::shared_ptr<ZoltraBaseEngineResponse> createEngineResponse(const ZoltraEngine& engine) {
  const response_builder::BuilderParts parts =
      engine.Wiring() ? engine.Wiring()->responseParts : response_builder::BuilderParts{};
  std::shared_ptr<ZoltraBaseEngineResponse> made;
  const std::string_view kind = engine.Kind();
  if (kind == "HALVO") {
    made = std::make_shared<ZoltraHalvoEngineResponse>(engine.Options(), engine.GetRequestPayload(),
                                                       parts);
  } else if (kind == "BRANTIS") {
    made = std::make_shared<ZoltraBrantisEngineResponse>(engine.Options(),
                                                         engine.GetRequestPayload(), parts);
  } else if (kind == "BRANTIS4VC") {
    made = std::make_shared<ZoltraBrantis4VCEngineResponse>(engine.Options(),
                                                            engine.GetRequestPayload(), parts);
  } else if (kind == "WENDRO") {
    made = std::make_shared<ZoltraWendroEngineResponse>(engine.Options(),
                                                        engine.GetRequestPayload(), parts);
  } else {
    return nullptr;
  }
  made->derivePendingResetRequested();
  return made;
}

}  // namespace solver::engine
