/*
 * Runs the pipeline for one engine request and turns the outcome into a Response, in two steps
 * that share one BaseInstallSet. CreateInstallSet comes first and leaves behind either cores or,
 * on failure, a ready Response that holds just the return code. ProcessInstallSet then hands back
 * that Response, or checks the normal core and has the engine's response object build the answer.
 * The factory picks the stage or update variant, which differ in whether the prerequisites
 * manifest is run too.
 */
#include "lib/engine/processors.hpp"

#include "lib/rules/common_rules.hpp"
#include "lib/engine/engine_response.hpp"
#include "lib/engine/facts.hpp"
#include "lib/core/install_set_core.hpp"
#include "lib/logger/logger.hpp"

namespace solver::engine {

using constants::ZoltraReturnCode;

namespace {

// The processor answers once, so the answer is moved out rather than copied.
Response processInstallSet(BaseInstallSet& base, const ZoltraEngine& engine,
                           const std::string& installSetType) {
  // A Response stored by CreateInstallSet means a pipeline run failed, so it wins over any core
  // that was also stored, and the checks are skipped.
  if (base.Response) return std::move(*base.Response);
  ZoltraReturnCode code =
      postInstallsetChecks(base.NormalManifestCoreInstance, base.EngineOptions.get());
  if (code == ZoltraReturnCode::Success) {
    auto engineResponse = createEngineResponse(engine);
    if (!engineResponse) {
      logger::Error("No engine response for engine", "engine", engine.Kind());
      code = ZoltraReturnCode::OtherError;
    } else {
      // For an update the prerequisites core is still the default one here, as only the stage
      // processor assigns it.
      auto built = engineResponse->GenerateResponse(
          base.NormalManifestCoreInstance, base.PrereqManifestCoreInstance, installSetType);
      if (built.ok()) {
        return std::move(built).value();
      }
      logger::Error("Failed to generate response", "error", built.error().text());
      code = ZoltraReturnCode::OtherError;
    }
  }
  return ResponseWithCode(code);
}

}  // namespace

Response ResponseWithCode(ZoltraReturnCode code) {
  Response response = response_builder::NewResponse();
  response.ReturnCode = static_cast<int64_t>(code);
  return response;
}

// The pipeline runs without a caller's list: the answer is built from the cores, so a copy of each
// manifest's installables would only be made to be freed.
void StageInstallSet::CreateInstallSet() {
  // Without a pipeline neither a core nor a Response is set; ProcessInstallSet then still goes on,
  // since postInstallsetChecks lets an empty core pass.
  if (!base_.CreateInstallSetFromCoreInterface) return;
  PipelineResult normal =
      base_.CreateInstallSetFromCoreInterface->CreateInstallSetFromCoreInterface(
          base_.Payload, base_.EngineOptions, constants::kManifestTypeNormal, nullptr);
  // A failed normal manifest ends the call before the prerequisites are run.
  if (normal.code != ZoltraReturnCode::Success) {
    base_.Response = ResponseWithCode(normal.code);
    return;
  }
  if (normal.core) base_.NormalManifestCoreInstance = normal.core;
  PipelineResult prereq =
      base_.CreateInstallSetFromCoreInterface->CreateInstallSetFromCoreInterface(
          base_.Payload, base_.EngineOptions, constants::kManifestTypePrerequisites, nullptr);
  // InvalidSoftwarePackageData is tolerated for prerequisites, though the same code from the
  // normal manifest ends the call. No Response is stored, so the answer is still built from the
  // normal core, with whatever prerequisites core came back, even an empty one.
  if (prereq.code == ZoltraReturnCode::Success ||
      prereq.code == ZoltraReturnCode::InvalidSoftwarePackageData) {
    base_.PrereqManifestCoreInstance = prereq.core;
    return;
  }
  // Any other prerequisites code fails the whole request, although the normal core is already in
  // place.
  base_.Response = ResponseWithCode(prereq.code);
}

Response StageInstallSet::ProcessInstallSet(const ZoltraEngine& engine) {
  return processInstallSet(base_, engine, std::string(constants::kInstallSetTypeStage));
}

void UpdateInstallSet::CreateInstallSet() {
  if (!base_.CreateInstallSetFromCoreInterface) return;
  PipelineResult normal =
      base_.CreateInstallSetFromCoreInterface->CreateInstallSetFromCoreInterface(
          base_.Payload, base_.EngineOptions, constants::kManifestTypeNormal, nullptr);
  logger::Debug("CreateInstallSetFromCoreInterface for normal manifest returned", "retCode",
                static_cast<int64_t>(normal.code));
  if (normal.code != ZoltraReturnCode::Success) {
    base_.Response = ResponseWithCode(normal.code);
  } else if (normal.core) {
    base_.NormalManifestCoreInstance = normal.core;
  }
}

Response UpdateInstallSet::ProcessInstallSet(const ZoltraEngine& engine) {
  return processInstallSet(base_, engine, std::string(constants::kInstallSetTypeUpdate));
}

std::unique_ptr<InstallSetProcessor>
CreateInstallSetFromZoltraOptionsWithFactory(RequestRef request,
                                             std::shared_ptr<ZOLTRAEngineOptions> options,
                                             std::shared_ptr<const InstallSetPipeline> pipeline,
                                             const payload::ZoltraOptions& zoltraOptions) {
  BaseInstallSet base;
  base.Payload = std::move(request);
  base.EngineOptions = std::move(options);
  base.CreateInstallSetFromCoreInterface = std::move(pipeline);
  const auto& method = zoltraOptions.InstallationOptions.BundleUpdateMethod;
  // The method is optional, so it is tested before it is read. "STAGE" is lowered to "stage" and
  // matches; an absent method falls through to the update processor.
  if (method.has_value() && commonrules::ToLower(*method) == constants::kInstallSetTypeStage) {
    return std::make_unique<StageInstallSet>(std::move(base));
  }
  return std::make_unique<UpdateInstallSet>(std::move(base));
}

ZoltraReturnCode postInstallsetChecks(const CoreRef& core, ZOLTRAEngineOptions* options) {
  if (!core || options == nullptr) return ZoltraReturnCode::Success;
  // The registry is lent as a raw pointer for this call only. The result is cast straight to the
  // enum below, so the check has to return ZoltraReturnCode values.
  const auto code =
      CheckUbuntuFipsDebComponents(options, core->GetTypeDInstallablesSequence(),
                                   core->GetRegistry().get(), core->GetComponentExclusionMap());
  return static_cast<ZoltraReturnCode>(code);
}

}  // namespace solver::engine
