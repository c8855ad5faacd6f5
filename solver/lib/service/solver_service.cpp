#include "lib/service/solver_service.hpp"

#include <memory>
#include <string>

#include "lib/bootstrap/bad_request.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/response_builder/builders/stage_builder.hpp"
#include "lib/cumulative_ca/ca_filter.hpp"
#include "lib/factory/engine_factory.hpp"
#include "lib/core/install_set_core.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/payload_json.hpp"
#include "lib/validation/validators.hpp"

namespace solver::service {

using constants::ZoltraReturnCode;

namespace {

common::Error badRequest(std::string message) {
  return bootstrap::MakeBadRequest(common::Error(std::move(message)));
}

}  // namespace

std::unique_ptr<engine::ZoltraEngine>
SolverService::CreateZOLTRAEngine(std::string_view requestorType) const {
  return factory::CreateZOLTRAEngine(requestorType, wiring_);
}

common::Result<response_builder::Response>
SolverService::solve(const std::shared_ptr<payload::Payload>& request,
                     std::string_view taskSeedBody, bool analyze) const {
  if (!request) return badRequest("request is required");
  if (request->RequestorType.empty()) return badRequest("requestorType is required");
  if (common::Status resolved = request->ResolvePackagesInfo(); !resolved.ok()) {
    return bootstrap::MakeBadRequest(
        common::Error::wrap("failed to load package info from path", std::move(resolved).error()));
  }
  auto engine = CreateZOLTRAEngine(request->RequestorType);
  if (!engine) return badRequest("unsupported engine type: " + std::string(request->RequestorType));
  engine->SetRequestPayload(request, taskSeedBody);
  if (const ZoltraReturnCode code = engine->SetPrerequisites(); code != ZoltraReturnCode::Success) {
    return badRequest("SetPrerequisites failed with code " +
                      std::to_string(static_cast<int64_t>(code)));
  }
  if (!analyze)
    logger::Info("Validating request payload", "requestor_type", request->RequestorType);
  if (const ZoltraReturnCode code = engine->ValidateRequestPayload();
      code != ZoltraReturnCode::Success) {
    return badRequest("payload validation failed with code " +
                      std::to_string(static_cast<int64_t>(code)));
  }
  if (!analyze) logger::Info("Calculating install set");
  return analyze ? engine->AnalyzeInstallSet() : engine->CalculateInstallSet();
}

common::Result<response_builder::Response>
SolverService::CreateInstallset(const std::shared_ptr<payload::Payload>& request,
                                std::string_view taskSeedBody) const {
  return solve(request, taskSeedBody, false);
}

common::Result<response_builder::Response>
SolverService::AnalyzeInstallset(const std::shared_ptr<payload::Payload>& request,
                                 std::string_view taskSeedBody) const {
  return solve(request, taskSeedBody, true);
}

common::Result<response_builder::Response>
SolverService::CalculateInstallSet(std::string_view body) const {
  auto decoded = payload::DecodeCalculateISPayload(body);
  if (!decoded.ok())
    return bootstrap::MakeBadRequest(
        common::Error::wrap("invalid request body", std::move(decoded).error()));
  std::shared_ptr<payload::Payload> request =
      std::make_shared<payload::CalculateISPayload>(std::move(decoded).value());
  return solve(request, body, false);
}

common::Result<response_builder::Response>
SolverService::AnalyzeInstallSet(std::string_view body) const {
  auto decoded = payload::DecodeAnalyzeInstallSetPayload(body);
  if (!decoded.ok())
    return bootstrap::MakeBadRequest(
        common::Error::wrap("invalid request body", std::move(decoded).error()));
  std::shared_ptr<payload::Payload> request =
      std::make_shared<payload::AnalyzeInstallSetPayload>(std::move(decoded).value());
  return solve(request, body, true);
}

std::shared_ptr<const SolverService> StartSolverService() {
  constants::InitConstants();
  config::BuildEngineConfigTable();
  auto wiring = std::make_shared<engine::EngineWiring>();
  wiring->pipeline = std::make_shared<factory::CorePipeline>(validation::NewMainValidator);
  wiring->responseParts = builders::StandardBuilderParts(cumulative_ca::FilterCustomerAdvisories);
  return std::make_shared<const SolverService>(std::move(wiring));
}

}  // namespace solver::service
