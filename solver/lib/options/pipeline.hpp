// The interface through which an engine runs the per-manifest install-set computation, and the
// request and list types on both of its sides; the core implements it below the engines.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lib/constants/constants.hpp"
#include "lib/options/engine_options.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::factory {
struct InstallSetCore;
}  // namespace solver::factory

namespace solver::engine {

using InstallableList = std::vector<payload::Installable>;
using RequestRef = std::shared_ptr<payload::CommonPayloadInterface>;
using CoreRef = std::shared_ptr<factory::InstallSetCore>;

struct PipelineResult {
  constants::ZoltraReturnCode code = constants::ZoltraReturnCode::Success;
  CoreRef core;  // null unless code is Success
};

// The create-from-core function: runs the seven pipeline steps for one manifest ("normal" or
// "prerequisites"). A given list receives the manifest's installables. The core's CorePipeline
// implements it.
class InstallSetPipeline {
 public:
  virtual ~InstallSetPipeline() = default;
  virtual PipelineResult CreateInstallSetFromCoreInterface(
      const RequestRef& request, const std::shared_ptr<ZOLTRAEngineOptions>& options,
      std::string_view manifestType, InstallableList* installables) const = 0;
};

}  // namespace solver::engine
