// Makes the engine of a requestor type and wires the engines to the install-set pipeline at start.
#pragma once

#include <memory>
#include <string_view>

#include "lib/engine/engine.hpp"

namespace solver::factory {

// A new engine for the requestor type (ignoring case), or null for an unknown type.
std::unique_ptr<engine::ZoltraEngine> CreateZOLTRAEngine(std::string_view requestorType);

// Run once before requests are served: sets the pipeline hook and builds the engine configurations.
void InitEngineFactory();

}  // namespace solver::factory
