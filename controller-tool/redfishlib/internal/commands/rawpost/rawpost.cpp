#include "redfishlib/internal/commands/rawpost/rawpost.hpp"

#include "redfishlib/internal/commands/rawpost/raw_write.hpp"

namespace morvarest::commands::rawpost {

void Register(Registry& registry) {
  registry.Register(std::make_shared<raw::PostPatchCommand>(raw::WriteMethod::kPost));
}

}  // namespace morvarest::commands::rawpost
