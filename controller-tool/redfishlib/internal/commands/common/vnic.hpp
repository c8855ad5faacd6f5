// The controller's fixed address on the host-side virtual NIC.
#pragma once

#include <string>

#include "native/settings/native_settings.hpp"

namespace morvarest::model {
struct CommandContext;
}

namespace morvarest::helpers {

// One address for the native part, Setwick and the commands.
inline constexpr const char* kVnicAddress = morva::settings::kVnicServiceIp;

// "https://" followed by the virtual-NIC address.
std::string VnicHostURL();
// The context's virtual-NIC URL (tests aim it at a simulator on loopback), else the fixed one.
std::string VnicHostURL(const model::CommandContext& context);

}  // namespace morvarest::helpers
