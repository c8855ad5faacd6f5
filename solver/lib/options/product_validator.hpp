// Judges whether a catalogue product applies to the server and how it installs. The applicable set
// holds one; the pipeline hands in the one the service chose.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/constants/constants.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::engine {

// What the validator reads of the engine state.
struct EngineOptionsView {
  std::string UpdateMode;
  bool ExcludeRuntimeAgentUpdatable = false;
  bool IsSupportOfflineRuntime = false;
};

struct ValidationVerdict {
  std::string reason;  // why a product was rejected; empty on acceptance
  bool accepted = false;
};

class ProductValidator {
 public:
  virtual ~ProductValidator() = default;
  // On acceptance fills the file names that fit the host and the product's install type.
  virtual ValidationVerdict ValidateProductApplicability(
      const payload::ManifestEntry& entry, const EngineOptionsView* engineOptions,
      bool prerequisite, const payload::Inventory& inventory, std::vector<std::string>& fileNames,
      constants::ComponentType& componentType, const payload::ZoltraOptions& options) = 0;
};

using MainValidatorFactory = std::function<std::shared_ptr<ProductValidator>()>;

}  // namespace solver::engine
