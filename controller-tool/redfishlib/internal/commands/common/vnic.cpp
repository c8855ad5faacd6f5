#include "redfishlib/internal/commands/common/vnic.hpp"

#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::helpers {

std::string VnicHostURL() { return std::string("https://") + kVnicAddress; }

std::string VnicHostURL(const model::CommandContext& context) {
  return context.VnicURL.empty() ? VnicHostURL() : context.VnicURL;
}

}  // namespace morvarest::helpers
