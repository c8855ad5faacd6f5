// Connects the command-state files to the command context: loaded once per host before the first
// command, saved after a selection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "redfishlib/internal/commands/commandstate/command_state.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::helpers {

// The stored selection of the host (or cache folder); every failure gives an empty state.
std::shared_ptr<model::CommandState>
LoadCommandState(std::string_view hostURL, std::string_view cacheDir,
                 const commandstate::FileStore& store = commandstate::DefaultFileStore());
// Writes the context's selection; failures are dropped.
void SaveCommandState(const model::CommandContext& context,
                      const commandstate::FileStore& store = commandstate::DefaultFileStore());
// Host mode: removes other controllers' state files; failures are dropped.
void PruneCommandStateDir(const model::CommandContext& context,
                          const commandstate::FileStore& store = commandstate::DefaultFileStore());
// Sets the selection, prunes the other hosts' files, then saves.
void SetAndSaveSelector(const std::string& selectedType, const model::CommandContext& context,
                        const commandstate::FileStore& store = commandstate::DefaultFileStore());

}  // namespace morvarest::helpers
