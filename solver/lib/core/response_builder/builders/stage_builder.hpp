// The sequence builders behind the response frame: stage mode orders every component itself, update
// modes use the update builder; both build the main and the prerequisite install sets.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"
#include "lib/core/response_builder/builder_interfaces.hpp"
#include "lib/core/response_builder/builders/assembly_context.hpp"
#include "lib/core/response_builder/builders/update_builder.hpp"
#include "lib/core/response_builder/response_builder.hpp"

namespace solver::builders {

using response_builder::CoreAccessor;
using response_builder::RebootType;
using response_builder::SequenceBuild;

// The details are made in `answerArena`, the arena the answer keeps (null: the heap); so are those
// of the builds below.
class StageBuilder {
 public:
  StageBuilder(std::shared_ptr<registry::RegistryInterface> registry,
               const factory::InstallSetCore* core, common::Arena* answerArena)
      : registry_(std::move(registry)), core_(core), answerArena_(answerArena) {}
  // Firmware packages first, the management controller's at the very front; one "ApplyStage" step
  // per selected component without a failed dependency.
  common::Result<StepsAndDetails> BuildStageSequences() const;

 private:
  std::shared_ptr<registry::RegistryInterface> registry_;
  const factory::InstallSetCore* core_;
  common::Arena* answerArena_;
};

// Whether the request behind the normal core (a factory::InstallSetCoreRef) lets the user reboot.
bool ExtractAllowUserToTriggerReboot(const factory::InstallSetCoreRef& normalCore);

// The frame's sequence builder. It needs a strategy and a normal core.
common::Result<SequenceBuild> BuildSequencesFromCoreInstances(const CoreAccessor* builder,
                                                              const std::string& installSetType,
                                                              RebootType rebootType,
                                                              common::Arena* answerArena);

// "stage" (exact) builds with the stage builder, anything else with the update builder.
common::Result<StepsAndDetails>
BuildSequenceAndDetails(const std::shared_ptr<registry::RegistryInterface>& registry,
                        const config::EngineConfig* engine, const std::string& mode,
                        const std::shared_ptr<payload::CommonPayloadInterface>& payload,
                        const factory::InstallSetCore* core,
                        std::shared_ptr<SeqBuildStrategy> strategy, common::Arena* answerArena);

// The frame's three builders as a service wires them.
response_builder::BuilderParts StandardBuilderParts(CustomerAdvisoryFilter advisoryFilter = {});

}  // namespace solver::builders
