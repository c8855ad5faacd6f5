// Orders the selected components of one solved manifest per install type.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/core/registry/registry.hpp"
#include "lib/core/sequencer/sequence_reordering/reorderers.hpp"
#include "lib/core/install_set_core.hpp"

namespace solver::sequencer {

using sequence_reordering::ComponentList;
using sequence_reordering::ReorderContext;
using sequence_reordering::SequenceMap;

// One list per recognised type of `componentTypes` (A, B, B+, B-, C, D); `core` must be present.
common::Result<SequenceMap>
BuildComponentSequences(const std::shared_ptr<registry::RegistryInterface>& registry,
                        const factory::InstallSetCore& core,
                        const std::shared_ptr<payload::CommonPayloadInterface>& payload,
                        const config::EngineConfig* engineConfig,
                        const std::vector<std::string>& componentTypes);

// The type's selected or already-current components, in manifest then file-name order.
ComponentList getComponentsFromRegistry(const registry::RegistryInterface* registry,
                                        const std::string& type);
ComponentList orderPrereqsBeforeParents(const ComponentList& list);
ReorderContext buildReorderContext(const std::shared_ptr<registry::RegistryInterface>& registry,
                                   const factory::InstallSetCore* core,
                                   const std::shared_ptr<payload::CommonPayloadInterface>& payload,
                                   const config::EngineConfig* engineConfig);

}  // namespace solver::sequencer
