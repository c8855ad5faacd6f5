// How a request's install set reaches the server: online through the on-host agent, or offline.
#pragma once

#include <string_view>

#include "lib/constants/constants.hpp"
#include "lib/options/engine_options.hpp"
#include "lib/engine/facts.hpp"

namespace solver::engine {

class UpdateModeInterface {
 public:
  virtual ~UpdateModeInterface() = default;
  virtual constants::ZoltraReturnCode
  SetUpdateMode(ZOLTRAEngineOptions* options, const OSUtils* os,
                const payload::CommonPayloadInterface* request) const = 0;
};

class UpdateModeForHalvo final : public UpdateModeInterface {
 public:
  constants::ZoltraReturnCode
  SetUpdateMode(ZOLTRAEngineOptions* options, const OSUtils* os,
                const payload::CommonPayloadInterface* request) const override;
};
class UpdateModeForBrantis final : public UpdateModeInterface {
 public:
  constants::ZoltraReturnCode
  SetUpdateMode(ZOLTRAEngineOptions* options, const OSUtils* os,
                const payload::CommonPayloadInterface* request) const override;
};
class UpdateModeForBrantis4VC final : public UpdateModeInterface {
 public:
  constants::ZoltraReturnCode
  SetUpdateMode(ZOLTRAEngineOptions* options, const OSUtils* os,
                const payload::CommonPayloadInterface* request) const override;
};
class UpdateModeForWendro final : public UpdateModeInterface {
 public:
  constants::ZoltraReturnCode
  SetUpdateMode(ZOLTRAEngineOptions* options, const OSUtils* os,
                const payload::CommonPayloadInterface* request) const override;
};

// The shared instance for "halvo", "brantis", "brantis4vc" or "wendro" (any case); null otherwise.
const UpdateModeInterface* GetUpdateModeInstance(std::string_view name);

constants::ZoltraReturnCode
setUpdateModeForBrantisCommon(ZOLTRAEngineOptions* options, const OSUtils* os,
                              const payload::CommonPayloadInterface* request);

}  // namespace solver::engine
