#include "lib/engine/engine.hpp"

#include "common/json.hpp"
#include "lib/rules/common_rules.hpp"
#include "lib/engine/dry_run.hpp"
#include "lib/engine/facts.hpp"
#include "lib/engine/processors.hpp"
#include "lib/engine/update_mode.hpp"
#include "lib/validation/validators.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::engine {

using commonrules::EqualFold;
using constants::ZoltraReturnCode;

std::string RequestFingerprint(const payload::CommonPayloadInterface& request) {
  std::string text(request.GetRequestorType());
  text += '\n';
  text += common::json::encode(request.GetZoltraOptions());
  text += '\n';
  text += common::json::encode(request.GetInventory());
  for (const auto& bundle : request.GetPackagesInfo().Manifests) {
    text += '\n';
    text += bundle.BundleId;
    text += ':';
    text += std::to_string(bundle.Manifest.size());
  }
  return text;
}

ZoltraEngine::ZoltraEngine(std::string name, std::shared_ptr<const EngineWiring> wiring)
    : name_(std::move(name)), wiring_(std::move(wiring)) {}

void ZoltraEngine::SetTaskNumberSeed(uint64_t seed) {
  options_->TaskNumbers = std::make_shared<TaskNumberSource>(seed);
}

void ZoltraEngine::SetRequestPayload(RequestRef request, std::string_view taskSeedBody) {
  request_ = std::move(request);
  if (!request_) return;
  ChangeInventory(*request_,
                  [](payload::InventoryChanges& inventory) { inventory.BuildDeviceMaps(); });
  // The fingerprint encodes the whole inventory, so it is made only when no body is at hand, and
  // before the prerequisites change the inventory.
  const std::string& id = request_->GetExtraOptions().RequestID;
  if (taskSeedBody.empty()) {
    SetTaskNumberSeed(TaskNumberSeed(id, RequestFingerprint(*request_)));
  } else {
    options_->TaskNumbers = std::make_shared<TaskNumberSource>(id, taskSeedBody);
  }
}

ZoltraReturnCode ZoltraEngine::SetPrerequisites() {
  if (!request_) {
    logger::Error(name_ + " SetPrerequisites: payload is nil");
    return ZoltraReturnCode::InvalidSolverOptions;
  }
  if (auto loaded = config::GetEngineConfig(name_); loaded.ok()) {
    options_->Config = std::make_shared<const config::EngineConfig>(std::move(loaded).value());
  } else {
    logger::Warn("Failed to load engine config", "engine", name_, "error", loaded.error().text());
  }
  OSUtils os(request_.get());
  PlatformUtils platform(request_.get());
  MorvaUtils morva(request_.get());
  KeldUtils keld(request_.get());
  options_->ErrorResponseMap.emplace();

  // Read once for the security state and the installed controller: only the agent's record
  // changes in between.
  auto [morvaName, morvaVersion] = morva.GetMorvaTypeAndVersionFromInventory();
  options_->ByPassSigCheck = false;
  options_->IsOSSupported = os.IsOSSupported();
  options_->IsPlatformSupported = platform.IsPlatformSupported();
  options_->IsSecurityStateEnabled = morva.IsSecurityStateEnabled(morvaName);
  options_->IsOSInfoAvailable = os.IsOSInfoAvailable();
  if (isWendro()) {
    options_->IsKeldInfoAvailable = true;
    options_->IsKeldStaleDataExists = false;
    ChangeInventory(*request_, [](payload::InventoryChanges& inventory) {
      payload::Keld& agent = inventory.Agent();
      if (!agent.IsModePresent) agent.Mode = "AutoDeploy";
      agent.ServiceState = "Running";
      agent.Capabilities.emplace_back("BundleRuntimeUpdate");
      agent.EnableMorvaQueuedUpdates = true;
      agent.IsMaintenanceModeSet = true;
    });
  } else {
    options_->IsKeldInfoAvailable = keld.IsKeldInfoAvailable();
    options_->IsKeldStaleDataExists = keld.IsKeldStaleDataExists();
  }
  options_->InstalledMorva = {std::move(morvaName), std::move(morvaVersion)};

  // The mode's own code does not stop the request: an unknown Wendro type leaves the mode empty.
  if (const UpdateModeInterface* mode = GetUpdateModeInstance(name_)) {
    (void)mode->SetUpdateMode(options_.get(), &os, request_.get());
  }
  if (!isWendro()) keld.CheckAndUpdateKeldCapability(options_.get(), request_.get());

  os.InitRuntimeOS();
  if (EqualFold(options_->UpdateMode, "Offline")) {
    if (name_ == "BRANTIS" || isWendro())
      logger::Debug("UpdateMode is offline; setting RuntimeOS to offline values");
    os.SetOfflineRuntimeOS();
  }
  if (isWendro()) {
    options_->setCommonExtendedInfo(request_.get());
  } else {
    options_->SetExtendedInfo(request_.get(), name_);
  }
  return ZoltraReturnCode::Success;
}

ZoltraReturnCode ZoltraEngine::ValidateRequestPayload() {
  if (!request_) {
    logger::Error(name_ + " ValidateRequestPayload: payload is nil");
    return ZoltraReturnCode::InvalidSoftwarePackageData;
  }
  return validation::ValidatePackagesInfoWithSkipped(&request_->GetPackagesInfo()).ReturnCode;
}

Response ZoltraEngine::run(const char* operation) {
  if (!request_) {
    logger::Error(name_ + " " + operation + ": payload is nil");
    return ResponseWithCode(ZoltraReturnCode::InvalidSoftwarePackageData);
  }
  // An engine made outside a wired service must not answer an empty install set as success.
  if (!wiring_ || !wiring_->pipeline) {
    logger::Error(name_ + " " + operation + ": install-set pipeline is not wired");
    return ResponseWithCode(ZoltraReturnCode::OtherError);
  }
  logger::Info(name_ + " Engine processing " + operation + " request");
  auto processor = CreateInstallSetFromZoltraOptionsWithFactory(
      request_, options_, wiring_->pipeline, request_->GetZoltraOptions());
  processor->CreateInstallSet();
  if (!isWendro() && processor->GetNormalCore()) {
    ExecuteDryRun(options_, request_, processor->GetNormalCore(), wiring_->pipeline.get());
  }
  Response response = processor->ProcessInstallSet(*this);
  logger::Info(name_ + " Engine " + operation + " completed", "return_code", response.ReturnCode);
  return response;
}

Response ZoltraEngine::CalculateInstallSet() { return run("CalculateInstallSet"); }
Response ZoltraEngine::AnalyzeInstallSet() { return run("AnalyzeInstallSet"); }

}  // namespace solver::engine
