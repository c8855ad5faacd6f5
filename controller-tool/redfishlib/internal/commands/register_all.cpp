#include "redfishlib/internal/commands/register_all.hpp"

namespace morvarest::commands {

// Each command package adds its Register call here; a static library would drop self-registering
// objects that nothing references.
void RegisterBuiltinCommands() {}

}  // namespace morvarest::commands
