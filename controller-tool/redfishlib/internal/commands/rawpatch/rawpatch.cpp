#include "redfishlib/internal/commands/rawpatch/rawpatch.hpp"

#include "redfishlib/internal/commands/rawpost/raw_write.hpp"

namespace morvarest::commands::rawpatch {

void Register(Registry& registry) {
  registry.Register(std::make_shared<raw::PostPatchCommand>(raw::WriteMethod::kPatch));
}

}  // namespace morvarest::commands::rawpatch
