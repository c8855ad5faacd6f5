// The controller's fixed address on the host-side virtual NIC.
#pragma once

#include <string>

#include "native/settings/native_settings.hpp"

namespace morvarest::helpers {

// One address for the native part, Setwick and the commands.
inline constexpr const char* kVnicAddress = morva::settings::kVnicServiceIp;

// "https://" followed by the virtual-NIC address.
std::string VnicHostURL();
// Points the virtual-NIC URL elsewhere (tests aim it at a simulator on loopback); "" restores it.
void SetVnicHostURLForTest(std::string url);

}  // namespace morvarest::helpers
