// Helpers of the dependency step, open to tests.
#pragma once

#include <vector>

#include "lib/dependency/orchestrator.hpp"
#include "lib/core/install_set_core.hpp"

namespace solver::factory {

// Unselected type-D components that are up to date or above the baseline, each file once, as the
// registry holds them.
std::vector<registry::InstallableRef>
collectTypeDNotSelected(const registry::RegistryInterface* registry);
// The first non-executable of the executable's device class whose targets lie within its own.
InstallableRef findSimilarNonExeInstallable(const payload::Installable& executable,
                                            std::vector<payload::Installable>& installables);
// Where a component joins a sequence so that the sequence keeps the order of the installable list.
size_t insertionPositionByOriginalOrder(const payload::Installable& installable,
                                        const std::vector<InstallableRef>& sequence,
                                        const std::vector<payload::Installable>& installables);
void removeExeFromSequenceAndFailed(std::vector<InstallableRef>& failed,
                                    std::vector<InstallableRef>& typeD,
                                    const payload::Installable& executable);
void removeBroadcomExeAndRestoreRpm(InstallSetCore& core, registry::RegistryInterface& registry,
                                    std::vector<InstallableRef>& failed,
                                    std::vector<InstallableRef>& typeD,
                                    dependency::DependencyOrchestrator& orchestrator,
                                    dependency::DependencyGraphBuilder& graph);
void removeOsIncompatibleComponents(InstallSetCore& core, registry::RegistryInterface& registry,
                                    std::vector<InstallableRef>& failed,
                                    std::vector<InstallableRef>& typeD);
void updateFailedDependenciesErrorMessage(InstallSetCore& core,
                                          const std::vector<InstallableRef>& failed);

}  // namespace solver::factory
