// The controller's fixed address on the host-side virtual NIC.
#pragma once

#include <string>

namespace morvarest::helpers {

inline constexpr const char* kVnicAddress = "169.254.95.118";

// "https://" followed by the virtual-NIC address.
std::string VnicHostURL();
// Points the virtual-NIC URL elsewhere (tests aim it at a simulator on loopback); "" restores it.
void SetVnicHostURLForTest(std::string url);

}  // namespace morvarest::helpers
