// The solver's in-process entry: one start-up function wires the engines once; the solve functions
// then take a request the way the HTTP routes do and hand back the Response.
#pragma once

#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "lib/core/response_builder/response.hpp"
#include "lib/engine/engine.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::service {

class SolverService {
 public:
  explicit SolverService(std::shared_ptr<const engine::EngineWiring> wiring)
      : wiring_(std::move(wiring)) {}

  // Null for an unknown requestor type.
  std::unique_ptr<engine::ZoltraEngine> CreateZOLTRAEngine(std::string_view requestorType) const;

  // The solve road for a decoded request: resolve the catalogue, make the engine, take the request,
  // gather its facts, validate the catalogue, solve. `taskSeedBody` (the raw body when there is
  // one) fixes the task numbers, so the same request gives the same answer. The Response comes back
  // whatever its ReturnCode; an error means no solve ran (ErrBadRequest for the request's faults).
  common::Result<response_builder::Response>
  CreateInstallset(const std::shared_ptr<payload::Payload>& request,
                   std::string_view taskSeedBody = {}) const;
  common::Result<response_builder::Response>
  AnalyzeInstallset(const std::shared_ptr<payload::Payload>& request,
                    std::string_view taskSeedBody = {}) const;

  // The same from a JSON body (a CalculateISPayload or an AnalyzeInstallSetPayload).
  common::Result<response_builder::Response> CalculateInstallSet(std::string_view body) const;
  common::Result<response_builder::Response> AnalyzeInstallSet(std::string_view body) const;

  const std::shared_ptr<const engine::EngineWiring>& Wiring() const { return wiring_; }

 private:
  common::Result<response_builder::Response> solve(const std::shared_ptr<payload::Payload>& request,
                                                   std::string_view taskSeedBody,
                                                   bool analyze) const;

  std::shared_ptr<const engine::EngineWiring> wiring_;
};

// Builds the constant and engine-configuration tables and wires the pipeline and response builders.
// Call once before serving; every solve goes through the service it returns.
std::shared_ptr<const SolverService> StartSolverService();

}  // namespace solver::service
