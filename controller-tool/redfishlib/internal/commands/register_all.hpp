// The one list of built-in commands.
#pragma once

#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands {

// A registry holding every built-in command.
Registry BuiltinCommands();

}  // namespace morvarest::commands
