// Carries one engine call from the request to the Response: runs the pipeline for the manifests the
// request needs, checks the result and has the engine response build the answer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/engine/engine.hpp"

namespace solver::engine {

class InstallSetProcessor {
 public:
  virtual ~InstallSetProcessor() = default;
  virtual void CreateInstallSet() = 0;
  virtual const CoreRef& GetNormalCore() const = 0;
  virtual Response ProcessInstallSet(const ZoltraEngine& engine) = 0;
};

struct BaseInstallSet {
  RequestRef Payload;
  std::shared_ptr<ZOLTRAEngineOptions> EngineOptions;
  InstallableList Installable;
  payload::ComponentList ComponentList;
  std::shared_ptr<const InstallSetPipeline> CreateInstallSetFromCoreInterface;
  CoreRef NormalManifestCoreInstance;
  CoreRef PrereqManifestCoreInstance;
  std::optional<response_builder::Response> Response;
};

class StageInstallSet final : public InstallSetProcessor {
 public:
  explicit StageInstallSet(BaseInstallSet base) : base_(std::move(base)) {}
  void CreateInstallSet() override;
  const CoreRef& GetNormalCore() const override { return base_.NormalManifestCoreInstance; }
  engine::Response ProcessInstallSet(const ZoltraEngine& engine) override;
  const BaseInstallSet& Base() const { return base_; }

 private:
  BaseInstallSet base_;
};

class UpdateInstallSet final : public InstallSetProcessor {
 public:
  explicit UpdateInstallSet(BaseInstallSet base) : base_(std::move(base)) {}
  void CreateInstallSet() override;
  const CoreRef& GetNormalCore() const override { return base_.NormalManifestCoreInstance; }
  engine::Response ProcessInstallSet(const ZoltraEngine& engine) override;
  const BaseInstallSet& Base() const { return base_; }

 private:
  BaseInstallSet base_;
};

// "stage" (any case) in BundleUpdateMethod gives the stage processor, anything else the update one.
std::unique_ptr<InstallSetProcessor>
CreateInstallSetFromZoltraOptionsWithFactory(RequestRef request,
                                             std::shared_ptr<ZOLTRAEngineOptions> options,
                                             std::shared_ptr<const InstallSetPipeline> pipeline,
                                             const payload::ZoltraOptions& zoltraOptions);

// The Ubuntu check over the normal core; always 0 today.
constants::ZoltraReturnCode postInstallsetChecks(const CoreRef& core, ZOLTRAEngineOptions* options);

// A response with every list present and empty and the given code.
Response ResponseWithCode(constants::ZoltraReturnCode code);

}  // namespace solver::engine
