// The engines that solve for one requestor type.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/config/engine_config.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/response_builder/response_builder.hpp"
#include "lib/options/engine_options.hpp"
#include "lib/options/pipeline.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::engine {

using response_builder::Response;

// What a service hands every engine it makes. A missing piece fails the solve with an error code.
struct EngineWiring {
  std::shared_ptr<const InstallSetPipeline> pipeline;
  response_builder::BuilderParts responseParts;
};

class ZoltraEngine {
 public:
  ZoltraEngine(std::string name, std::shared_ptr<const EngineWiring> wiring);
  virtual ~ZoltraEngine() = default;
  ZoltraEngine(const ZoltraEngine&) = delete;
  ZoltraEngine& operator=(const ZoltraEngine&) = delete;

  Response AnalyzeInstallSet();
  Response CalculateInstallSet();
  const config::EngineConfig* GetConfig() const { return options_->GetConfig(); }
  constants::ZoltraReturnCode SetPrerequisites();
  // Task numbers are seeded from `taskSeedBody` (the raw body) when given, else from the request's
  // fingerprint. The body is read when the first number is drawn, so it must outlive the solves.
  void SetRequestPayload(RequestRef request, std::string_view taskSeedBody = {});
  constants::ZoltraReturnCode ValidateRequestPayload();

  // "HALVO", "BRANTIS", "BRANTIS4VC" or "WENDRO".
  std::string_view Kind() const { return name_; }
  const RequestRef& GetRequestPayload() const { return request_; }
  const std::shared_ptr<ZOLTRAEngineOptions>& Options() const { return options_; }
  const std::shared_ptr<const EngineWiring>& Wiring() const { return wiring_; }
  // Task numbers follow from this seed; SetRequestPayload derives one.
  void SetTaskNumberSeed(uint64_t seed);

 protected:
  bool isWendro() const { return name_ == "WENDRO"; }

 private:
  Response run(const char* operation);

  std::string name_;
  std::shared_ptr<const EngineWiring> wiring_;
  RequestRef request_;
  std::shared_ptr<ZOLTRAEngineOptions> options_ = std::make_shared<ZOLTRAEngineOptions>();
};

class ZoltraHalvoEngine final : public ZoltraEngine {
 public:
  explicit ZoltraHalvoEngine(std::shared_ptr<const EngineWiring> wiring)
      : ZoltraEngine("HALVO", std::move(wiring)) {}
};
class ZoltraBrantisEngine final : public ZoltraEngine {
 public:
  explicit ZoltraBrantisEngine(std::shared_ptr<const EngineWiring> wiring)
      : ZoltraEngine("BRANTIS", std::move(wiring)) {}
};
class ZoltraBrantis4VCEngine final : public ZoltraEngine {
 public:
  explicit ZoltraBrantis4VCEngine(std::shared_ptr<const EngineWiring> wiring)
      : ZoltraEngine("BRANTIS4VC", std::move(wiring)) {}
};
class ZoltraWendroEngine final : public ZoltraEngine {
 public:
  explicit ZoltraWendroEngine(std::shared_ptr<const EngineWiring> wiring)
      : ZoltraEngine("WENDRO", std::move(wiring)) {}
  std::string GetMetrics() const { return "WENDRO GetMetrics result"; }
};

// A stand-in for the body when only the decoded request is at hand: the request's own options,
// inventory and catalogue identity.
std::string RequestFingerprint(const payload::CommonPayloadInterface& request);

}  // namespace solver::engine
