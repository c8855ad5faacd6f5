// Puts every built-in command into the registry; called once before the main work starts.
#pragma once

namespace morvarest::commands {

void RegisterBuiltinCommands();

}  // namespace morvarest::commands
