// Makes the engine of a requestor type, wired to the install-set pipeline and response builders.
#pragma once

#include <memory>
#include <string_view>

#include "lib/engine/engine.hpp"

namespace solver::factory {

// A new engine for the requestor type (ignoring case), or null for an unknown type. An engine made
// with null wiring answers every solve with an error code.
std::unique_ptr<engine::ZoltraEngine>
CreateZOLTRAEngine(std::string_view requestorType,
                   std::shared_ptr<const engine::EngineWiring> wiring);

}  // namespace solver::factory
